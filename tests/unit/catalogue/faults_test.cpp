// What the technician is told when the catalogue or the network misbehaves:
// the real client against the stand-in, one fault at a time, for the login
// (whose text the page shows as it is), the group listing and the
// registration.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "catalogue_test_support.h"
#include "certificate.h"
#include "http_client.h"
#include "login.h"
#include "registration.h"

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A loopback port that is listening. With accepting off, connections wait in
// its backlog and never see a TLS handshake; accepted() tells whether any
// client got through to it.
class PlainListener {
public:
    PlainListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(fd_); }
    int port() const { return port_; }
    bool reached() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on which nothing listens (it was free a moment ago).
int closedPort() {
    PlainListener listener;
    return listener.port();
}

const std::vector<unsigned char> noImage;

class Faults : public CatalogueTest {
protected:
    void TearDown() override {
        setRequestLimits(RequestLimits{});
        CatalogueTest::TearDown();
    }

    std::string loginError(const Settings& where) {
        App app(where, noImage);
        const LoginResult result = app.Login(fieldUser, fieldPassword, "");
        EXPECT_FALSE(result.Success);
        return result.Error;
    }

    std::string token() {
        const LoginExchange login = apiLogin(settings, fieldUser, fieldPassword, "");
        EXPECT_FALSE(login.error) << login.error.text();
        return login.token;
    }
};

// Starts with the Portuguese text and keeps libcurl's detail after it.
::testing::AssertionResult saysThenDetails(const std::string& text, const std::string& head) {
    const std::string opening = head + " (";
    if (text.rfind(opening, 0) == 0 && text.size() > opening.size() + 1 && text.back() == ')') {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" does not read \"" << head << " (detail)\"";
}

TEST_F(Faults, EveryTransportFailureOfTheLoginReadsAsPortugueseWithTheDetailKept) {
    // The certificate of another server: what an interception would present.
    const standin::CertificateFiles other = standin::makeCertificate(scratch);
    ASSERT_EQ(other.error, "");
    PlainListener plain;

    struct Case {
        const char* name;
        std::function<void(Settings&)> arrange;
        std::string says;
    };
    const Case cases[] = {
        {"nothing listening",
         [](Settings& s) { s.apiBaseURL = "https://127.0.0.1:" + std::to_string(closedPort()); },
         "não foi possível conectar ao catálogo"},
        {"name that does not resolve", [](Settings& s) { s.apiBaseURL = "https://catalogo.invalid"; },
         "catálogo não encontrado: o nome do servidor não foi resolvido"},
        {"certificate that does not verify", [&](Settings& s) { s.caFile = other.certificate; },
         "o certificado do catálogo não é confiável; a conexão foi recusada"},
        // A misbuilt installer: nothing goes out in clear, not even the
        // version gate's request.
        {"plain http address", [&](Settings& s) { s.apiBaseURL = "http://127.0.0.1:" + std::to_string(plain.port()); },
         "o endereço do catálogo não é https; nada foi enviado"},
        {"answer cut short",
         [&](Settings&) { standIn->addFault({.method = "POST", .path = "/api/login", .truncateAt = 10}); },
         "a resposta do catálogo chegou incompleta: a conexão caiu no meio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn->clearFaults();
        Settings where = settings;
        c.arrange(where);
        EXPECT_TRUE(saysThenDetails(loginError(where), c.says));
    }
    EXPECT_FALSE(plain.reached()) << "the password went to a plain http address";
}

TEST_F(Faults, ACatalogueThatNeverAnswersEndsTheLoginWithTheLimitThatRanOut) {
    setRequestLimits({milliseconds(400), milliseconds(800)});
    // TCP is accepted but TLS never starts: the connection limit applies.
    PlainListener silent;
    Settings stuck = settings;
    stuck.apiBaseURL = "https://127.0.0.1:" + std::to_string(silent.port());
    auto started = Clock::now();
    EXPECT_EQ(loginError(stuck), "tempo esgotado: sem conexão com o catálogo em 1 s");
    // The gate gives up first and lets the login through; then the login
    // gives up: two limits in all.
    EXPECT_LT(Clock::now() - started, milliseconds(2500));

    // TLS is up but the login is never answered: the whole-exchange limit.
    standIn->addFault({.method = "POST", .path = "/api/login", .hang = true});
    started = Clock::now();
    EXPECT_EQ(loginError(settings), "tempo esgotado: o catálogo não respondeu em 1 s");
    EXPECT_LT(Clock::now() - started, milliseconds(2500));
}

TEST_F(Faults, TheLoginGetsThroughWhatItShould) {
    setRequestLimits({milliseconds(1000), milliseconds(1500)});
    const std::string origin = settings.apiBaseURL;
    struct Case {
        const char* name;
        std::vector<standin::Fault> faults;
        std::size_t loginsSent;
    };
    const Case cases[] = {
        {"gate answers 500 with a page", {{.path = "/api/download-info", .status = 500, .body = "<h1>erro</h1>",
                                           .contentType = "text/html"}}, 1},
        {"gate answer cut short", {{.path = "/api/download-info", .truncateAt = 5}}, 1},
        {"gate never answers", {{.path = "/api/download-info", .hang = true}}, 1},
        {"slow, within the limits", {{.path = "/api/download-info", .delay = milliseconds(500)},
                                     {.path = "/api/login", .delay = milliseconds(500)}}, 1},
        {"gate redirected", {{.path = "/api/download-info", .status = 307, .headers = {{"Location", origin}}}}, 1},
        {"gate answer too large", {{.path = "/api/download-info", .bodyBytes = 64u << 20, .chunked = true}}, 1},
        {"gate answer nested too deep", {{.path = "/api/download-info", .nestDepth = 100000}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn->clearFaults();
        standIn->clearRequests();
        for (const auto& fault : c.faults) standIn->addFault(fault);
        App app(settings, noImage);
        const LoginResult result = app.Login(fieldUser, fieldPassword, "");
        EXPECT_TRUE(result.Success) << result.Error;
        EXPECT_EQ(standIn->requests("POST", "/api/login").size(), c.loginsSent);
    }
}

TEST_F(Faults, ALoginAnswerThatIsNotTheCataloguesEndsTheLoginAndSendsNothingElsewhere) {
    // Another origin that the stand-in answers too (its certificate names
    // localhost): a client that followed the redirect would deliver the
    // login there, with the password, and take that origin's token.
    const std::string elsewhere = "https://localhost:" + std::to_string(standIn->port()) + "/captured/login";
    struct Case {
        const char* name;
        standin::Fault fault;
        std::string says;
    };
    const Case cases[] = {
        {"307 to another https origin",
         {.status = 307, .body = "", .headers = {{"Location", elsewhere}}},
         "o catálogo respondeu com um redirecionamento (status 307), que não é seguido; confira o endereço do catálogo"},
        {"308 to the same origin",
         {.status = 308, .body = "", .headers = {{"Location", settings.apiBaseURL + "/api/login"}}},
         "o catálogo respondeu com um redirecionamento (status 308), que não é seguido; confira o endereço do catálogo"},
        {"300 MB answer", {.bodyBytes = 300u << 20, .chunked = true},
         "a resposta do catálogo passou de 4 MiB e foi recusada"},
        {"answer nested 100000 deep", {.body = R"({"access_token":{{nested}}})", .nestDepth = 100000},
         "login falhou (status 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn->clearFaults();
        standIn->clearRequests();
        standin::Fault fault = c.fault;
        fault.method = "POST";
        fault.path = "/api/login";
        standIn->addFault(fault);
        EXPECT_EQ(loginError(settings), c.says);
        EXPECT_EQ(standIn->requests("POST", "/api/login").size(), 1u);
        EXPECT_TRUE(standIn->requests("POST", "/captured/login").empty());
        EXPECT_EQ(standIn->stateJson()["tokens_issued"], 0);
    }
}

TEST_F(Faults, ServerErrorsAndBrokenAnswersOfTheLoginAndGroups) {
    setRequestLimits({milliseconds(1000), milliseconds(800)});
    const std::string valid = token();
    ASSERT_NE(valid, "");
    for (int status : {500, 502, 503}) {
        SCOPED_TRACE(status);
        standIn->clearFaults();
        standIn->addFault({.path = "/api/login", .status = status, .body = "<html>manutenção</html>",
                           .contentType = "text/html"});
        EXPECT_EQ(loginError(settings), "login falhou (status " + std::to_string(status) + ")");
    }

    struct Case {
        const char* name;
        standin::Fault fault;
        std::string error;  // empty: any error text (the page shows its own line)
        bool exact;         // else the text followed by libcurl's detail
    };
    const Case groupCases[] = {
        {"500 with a page", {.status = 500, .body = "<html>erro</html>", .contentType = "text/html"}, "", false},
        {"503 with an error object", {.status = 503, .body = R"({"error":"manutenção"})"}, "", false},
        {"cut short", {.truncateAt = 8}, "a resposta do catálogo chegou incompleta: a conexão caiu no meio", false},
        {"never answered", {.hang = true}, "tempo esgotado: o catálogo não respondeu em 1 s", true},
    };
    for (const auto& c : groupCases) {
        SCOPED_TRACE(c.name);
        standIn->clearFaults();
        standin::Fault fault = c.fault;
        fault.path = "/api/groups";
        standIn->addFault(fault);
        const GroupListing listing = fetchGroups(settings, valid);
        EXPECT_TRUE(listing.error);
        EXPECT_FALSE(listing.groups.has_value());
        if (c.exact) {
            EXPECT_EQ(listing.error.text(), c.error);
        } else if (!c.error.empty()) {
            EXPECT_TRUE(saysThenDetails(listing.error.text(), c.error));
        }
    }
    standIn->clearFaults();
    standIn->addFault({.path = "/api/groups", .delay = milliseconds(400)});
    const GroupListing slow = fetchGroups(settings, valid);
    EXPECT_FALSE(slow.error) << slow.error.text();
    EXPECT_TRUE(slow.groups.has_value());
}

TEST_F(Faults, ABrokenAnswerDuringRegistrationNeverRegistersNorOverwrites) {
    setRequestLimits({milliseconds(1000), milliseconds(800)});
    const DeviceRecord device{.rdId = "123456789", .alias = "Caixa", .groupId = 2, .groupName = "Recepção",
                              .role = "PDV", .machinePassword = "p"};
    const std::string stored = R"({"peers":[{"id":"999","alias":"Não perder"}],"tag_colors":"{}"})";
    struct Case {
        const char* name;
        standin::Fault fault;
        std::vector<std::string> sent;  // what reached the catalogue after the first read
    };
    const Case cases[] = {
        {"address book read cut short", {.method = "GET", .path = "/api/ab", .truncateAt = 12, .times = 1}, {}},
        {"address book read never answered", {.method = "GET", .path = "/api/ab", .hang = true, .times = 1}, {}},
        {"record answer cut short", {.method = "POST", .path = "/api/peers/update", .status = 200,
                                     .body = R"({"ok":true,"padding":"0123456789"})", .truncateAt = 3},
         {"POST /api/ab", "POST /api/peers/update"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        nlohmann::json fixture = defaultFixture();
        fixture["technicians"][0]["address_book"] = stored;
        ASSERT_EQ(fixture["technicians"][0]["username"], fieldUser);
        ASSERT_TRUE(standIn->reseed(fixture, error)) << error;
        const std::string fresh = token();
        standIn->clearRequests();
        standIn->addFault(c.fault);
        EXPECT_FALSE(registerDevice(settings, fresh, fieldUser, device, milliseconds(1)).registered);
        std::vector<std::string> sent;
        for (const auto& request : standIn->requests()) {
            if (request.method == "POST") sent.push_back(request.method + " " + request.path);
        }
        EXPECT_EQ(sent, c.sent);
        if (c.sent.empty()) {
            EXPECT_EQ(standIn->addressBook(fieldUser), stored);
        }
    }
}

}  // namespace
}  // namespace quorvane
