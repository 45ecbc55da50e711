#include "registration.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "address_book.h"
#include "installer_log.h"
#include "log_quote.h"
#include "requests.h"

namespace quorvane {
namespace {

const char* const addressBookPath = "/api/ab";
constexpr long kTokenRefused = 401;
// How much of a catalogue's answer one log line carries.
constexpr std::size_t kLoggedAnswerBytes = 300;

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

// The installer log's lines for one registration: each request's outcome,
// with whatever the requests carried that must not be written (the token,
// the machine password) blotted out of the catalogue's text, should it echo
// them.
class RequestLog {
public:
    RequestLog(const Settings& settings, const std::string& token, const std::string& password)
        : path_(settings.installerLogPath), secrets_{token, password} {}

    void answer(const char* request, long status, const Error& transport, std::string_view body, bool accepted) const {
        std::string line = std::string("catálogo: ") + request;
        if (transport) {
            line += " falhou: " + blotted(transport.text());
        } else {
            line += " respondeu " + std::to_string(status);
            if (!accepted) line += ": " + answerText(body);
            if (status == kTokenRefused) line += " (o catálogo recusou a sessão: é preciso entrar de novo)";
        }
        note(line);
    }

    void note(const std::string& line) const { logToFile(path_, line); }

    std::string blotted(std::string text) const {
        for (const std::string& secret : secrets_) {
            if (secret.empty()) continue;
            for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
                text.replace(at, secret.size(), "[oculto]");
                at += 8;
            }
        }
        return text;
    }

private:
    // Blotted first, then cut at a character's start: a secret cut in two
    // would be found by neither half.
    std::string answerText(std::string_view body) const {
        std::string text = blotted(std::string(body));
        if (text.empty()) return "(sem texto)";
        if (text.size() <= kLoggedAnswerBytes) return quoteForLog(text);
        std::size_t cut = kLoggedAnswerBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return quoteForLog(text.substr(0, cut)) + "… (" + std::to_string(body.size()) + " bytes)";
    }

    std::string path_;
    std::string secrets_[2];
};

struct BookAnswer {
    AddressBookRead book;
    bool tokenRefused = false;
};

// The address book as the catalogue holds it now. Only an answered,
// successful and decodable read counts: the write that may follow replaces
// the whole stored document.
BookAnswer readAddressBook(const Settings& settings, const std::string& token, const RequestLog& log) {
    const ApiGetResult response = apiGet(settings, token, addressBookPath);
    log.answer("GET /api/ab", response.status, response.error, response.body, isSuccessStatus(response.status));
    if (response.error) return {AddressBookRead{{}, response.error}};
    if (!isSuccessStatus(response.status)) {
        return {AddressBookRead{{}, Error::failure("address book read answered " + std::to_string(response.status))},
                response.status == kTokenRefused};
    }
    BookAnswer answer{decodeAddressBook(response.body)};
    if (answer.book.error) log.note("catálogo: o livro de endereços lido não vale: " + log.blotted(answer.book.error.text()));
    return answer;
}

RegistrationOutcome confirm(const Settings& settings, const std::string& token, const std::string& rdId,
                            std::chrono::milliseconds pause, const RequestLog& log) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const BookAnswer read = readAddressBook(settings, token, log);
        if (read.tokenRefused) return {false, true};
        if (!read.book.error && listsPeer(read.book.data, rdId)) return {true, false};
        std::this_thread::sleep_for(pause);
    }
    return {};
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

RegistrationOutcome registerDevice(const Settings& settings, const std::string& token, const std::string& loginUser,
                                   const DeviceRecord& device, std::chrono::milliseconds pause) {
    const RequestLog log(settings, token, device.machinePassword);
    BookAnswer read = readAddressBook(settings, token, log);
    if (read.book.error) return {false, read.tokenRefused};
    AbData& book = read.book.data;
    if (book.TagColors.empty()) book.TagColors = "{}";

    const LocalIdentity identity = readLocalIdentity();
    if (!listsPeer(book, device.rdId)) {
        book.Peers.push_back(newEntry(settings, device, identity));
        // The answer to this write is logged, not judged: the confirmation
        // reads decide.
        const ApiPostResult written =
            apiPost(settings, token, addressBookPath, nlohmann::json{{"data", encodeAbData(book)}});
        log.answer("POST /api/ab", written.status, written.error, written.body, isSuccessStatus(written.status));
    }

    const ApiPostResult sent = apiPost(settings, token, "/api/peers/update", machineRecord(device, loginUser));
    log.answer("POST /api/peers/update", sent.status, sent.error, sent.body, !sent.error && sent.status == 200);
    if (sent.error || sent.status != 200) return {false, sent.status == kTokenRefused};

    const RegistrationOutcome confirmed = confirm(settings, token, device.rdId, pause, log);
    if (!confirmed.registered) log.note("Registro NÃO confirmado no catálogo — device não foi salvo");
    return confirmed;
}

RegistrationOutcome confirmInCatalog(const Settings& settings, const std::string& token, const std::string& rdId,
                                     std::chrono::milliseconds pause) {
    return confirm(settings, token, rdId, pause, RequestLog(settings, token, {}));
}

}  // namespace quorvane
