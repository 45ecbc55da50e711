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

struct RegistrationOutcome {
    bool registered = false;
    // The catalogue answered a request 401: it no longer takes the token
    // (expired, or revoked), and only a new login can register the machine.
    bool tokenRefused = false;
};

// Registered only when the catalogue accepted the record (status 200) and
// the address book then lists the ID. A read of the address book that fails
// or does not decode ends it before anything is written; a request answered
// 401 ends it at once. Every request's outcome gets a line in
// settings.installerLogPath: its status, and on a failure the catalogue's
// text or the transport's error, never the token or the machine password.
RegistrationOutcome registerDevice(const Settings& settings, const std::string& token, const std::string& loginUser,
                                   const DeviceRecord& device, std::chrono::milliseconds pause = confirmationPause);

// Up to five reads of the address book, each unsuccessful one followed by
// the pause; registered as soon as one lists the ID exactly. A read answered
// 401 ends it. Each read gets its log line, as above.
RegistrationOutcome confirmInCatalog(const Settings& settings, const std::string& token, const std::string& rdId,
                                     std::chrono::milliseconds pause = confirmationPause);

// Who and where the new address-book entry says the machine is: USER ("user"
// when unset or empty) and the host name (empty when it cannot be read).
struct LocalIdentity {
    std::string user;
    std::string hostName;
};
LocalIdentity readLocalIdentity();

}  // namespace quorvane
