#pragma once
// Recording an installed machine in the catalogue: its ID in the
// technician's address book, its record sent to the catalogue, and a check
// that the address book then lists it.

#include <chrono>
#include <cstdint>
#include <string>

#include "settings.h"

namespace quorvane {

struct DeviceRecord {
    std::string rdId;  // the client's ID, not empty
    std::string alias;
    std::int64_t groupId = 0;
    std::string groupName;
    std::string role;
    std::string machinePassword;
};

// The pause after each confirmation read that did not list the machine.
inline constexpr std::chrono::milliseconds confirmationPause{2000};

// True only when the catalogue accepted the record (status 200) and the
// address book then lists the ID. A read of the address book that fails or
// does not decode ends it with false before anything is written. Logs one
// line to settings.installerLogPath, only when confirmation fails.
bool registerDevice(const Settings& settings, const std::string& token, const std::string& loginUser,
                    const DeviceRecord& device, std::chrono::milliseconds pause = confirmationPause);

// Up to five reads of the address book, each unsuccessful one followed by
// the pause; true as soon as one lists the ID exactly.
bool confirmInCatalog(const Settings& settings, const std::string& token, const std::string& rdId,
                      std::chrono::milliseconds pause = confirmationPause);

// Who and where the new address-book entry says the machine is: USER ("user"
// when unset or empty) and the host name (empty when it cannot be read).
struct LocalIdentity {
    std::string user;
    std::string hostName;
};
LocalIdentity readLocalIdentity();

}  // namespace quorvane
