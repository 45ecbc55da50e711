#include "registration.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "address_book.h"
#include "installer_log.h"
#include "requests.h"

namespace quorvane {
namespace {

const char* const addressBookPath = "/api/ab";

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

// The address book as the catalogue holds it now. Only an answered,
// successful and decodable read counts: the write that may follow replaces
// the whole stored document.
AddressBookRead readAddressBook(const Settings& settings, const std::string& token) {
    const ApiGetResult response = apiGet(settings, token, addressBookPath);
    if (response.error) return AddressBookRead{{}, response.error};
    if (!isSuccessStatus(response.status)) {
        return AddressBookRead{{}, Error::failure("address book read answered " + std::to_string(response.status))};
    }
    return decodeAddressBook(response.body);
}

AbPeer newEntry(const Settings& settings, const DeviceRecord& device, const LocalIdentity& identity) {
    AbPeer peer;
    peer.ID = device.rdId;
    peer.Username = identity.user;
    peer.Hostname = identity.hostName;
    peer.Alias = device.alias;
    peer.Platform = "Mac";
    peer.Tags = std::vector<std::string>{};
    peer.RendezvousServer = settings.rdServerHost;
    peer.RelayServer = settings.rdServerHost;
    peer.Key = settings.rdServerKey;
    return peer;
}

nlohmann::json machineRecord(const DeviceRecord& device, const std::string& loginUser) {
    return {{"alias", device.alias},
            {"device_role", device.role},
            {"group_id", device.groupId},
            {"group_name", device.groupName},
            {"id", device.rdId},
            {"is_new", false},
            {"rd_pass", device.machinePassword},
            {"registered_by", loginUser},
            {"via_installer", true}};
}

}  // namespace

LocalIdentity readLocalIdentity() {
    LocalIdentity identity;
    const char* user = std::getenv("USER");
    identity.user = (user != nullptr && *user != '\0') ? user : "user";
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) == 0) identity.hostName = name;
    return identity;
}

bool registerDevice(const Settings& settings, const std::string& token, const std::string& loginUser,
                    const DeviceRecord& device, std::chrono::milliseconds pause) {
    AddressBookRead book = readAddressBook(settings, token);
    if (book.error) return false;
    if (book.data.TagColors.empty()) book.data.TagColors = "{}";

    const LocalIdentity identity = readLocalIdentity();
    if (!listsPeer(book.data, device.rdId)) {
        book.data.Peers.push_back(newEntry(settings, device, identity));
        // The answer to this write is not judged: the confirmation reads do.
        apiPost(settings, token, addressBookPath, nlohmann::json{{"data", encodeAbData(book.data)}});
    }

    const ApiPostResult sent = apiPost(settings, token, "/api/peers/update", machineRecord(device, loginUser));
    if (sent.error || sent.status != 200) return false;

    if (confirmInCatalog(settings, token, device.rdId, pause)) return true;
    logToFile(settings.installerLogPath, "Registro NÃO confirmado no catálogo — device não foi salvo");
    return false;
}

bool confirmInCatalog(const Settings& settings, const std::string& token, const std::string& rdId,
                      std::chrono::milliseconds pause) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const AddressBookRead book = readAddressBook(settings, token);
        if (!book.error && listsPeer(book.data, rdId)) return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

}  // namespace quorvane
