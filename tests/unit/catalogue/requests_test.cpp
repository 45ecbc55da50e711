#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "catalogue_test_support.h"
#include "http_client.h"
#include "login.h"
#include "requests.h"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

// Header names are case-insensitive in HTTP, so they are lowered before the comparison. A set
// ignores order and would also merge a header sent twice.
std::set<std::string> headerNames(const standin::ReceivedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        // Taking the character as unsigned char matters because tolower is undefined for negative
        // values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.insert(lower);
    }
    return names;
}

// A loopback port that takes connections into its backlog but never
// accepts them, so no TLS handshake is ever answered.
struct SilentListener {
    // Binding to port 0 lets the system choose a free port, and getsockname then reads back which
    // one it was. Listening is enough for a TCP connection to complete, so a client gets as far as
    // its TLS handshake and waits there.
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Closing the socket frees the port, which one test uses to get an address where nothing
    // listens.
    ~SilentListener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// Several tests shorten the request limits, and these apply beyond the fixture object, so TearDown
// puts the defaults back.
class Requests : public CatalogueTest {
protected:
    void TearDown() override {
        setRequestLimits(RequestLimits{});
        CatalogueTest::TearDown();
    }
};

// Compares whole sets of header names, so an extra header fails the test just as a missing one
// does.
TEST_F(Requests, EachKindOfRequestCarriesExactlyItsHeaders) {
    // A false error means the build passed. This call accounts for the first of the two gate
    // requests expected below.
    ASSERT_FALSE(checkInstallerVersion(settings));
    apiLogin(settings, "someone", "secret", "");
    apiGet(settings, "tok-1", "/api/groups");
    apiGet(settings, "", "/api/ab");
    apiPost(settings, "tok-2", "/api/peers/update", nlohmann::json{{"id", "1"}});

    struct Expected {
        std::string method, path;
        std::set<std::string> names;
        std::string authorization;
    };
    const std::set<std::string> own = {"host", "accept"};
    // The parameter is a copy, so own stays as it is and each row gets its own combined set.
    auto with = [&](std::set<std::string> extra) {
        extra.insert(own.begin(), own.end());
        return extra;
    };
    // The gate requests carry no installer headers, while the login and the API calls do. The
    // login has no authorization, since no token exists yet.
    const Expected expected[] = {
        // the gate, then the gate again before the login
        {"GET", "/api/download-info", own, ""},
        {"GET", "/api/download-info", own, ""},
        {"POST", "/api/login", with({"content-type", "content-length", "x-installer-build", "x-installer-os"}), ""},
        {"GET", "/api/groups", with({"authorization", "x-installer-build", "x-installer-os"}), "Bearer tok-1"},
        {"GET", "/api/ab", with({"authorization", "x-installer-build", "x-installer-os"}), "Bearer"},
        {"POST", "/api/peers/update",
         with({"authorization", "content-type", "content-length", "x-installer-build", "x-installer-os"}),
         "Bearer tok-2"},
    };
    const auto received = standIn->requests();
    // Must be an ASSERT, because the loop indexes expected by the position in received.
    ASSERT_EQ(received.size(), std::size(expected));
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto& request = received[i];
        SCOPED_TRACE(request.method + " " + request.path);
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.path, expected[i].path);
        EXPECT_EQ(headerNames(request), expected[i].names);
        if (expected[i].names.count("authorization") != 0) {
            // An empty token still sends the scheme word alone.
            std::string value = *request.header("Authorization");
            while (!value.empty() && value.back() == ' ') value.pop_back();
            // Trailing spaces were removed first, so the check holds whether or not the space
            // after the scheme word survives transport.
            EXPECT_EQ(value, expected[i].authorization);
        }
        if (expected[i].names.count("x-installer-os") != 0) {
            EXPECT_EQ(request.header("X-Installer-Build"), "202606191452");
            EXPECT_EQ(request.header("X-Installer-OS"), "mac");
        }
        if (expected[i].names.count("content-type") != 0) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
}

// The request layer passes a status on without judging it. Callers such as the login rely on this
// to read the body of a 401.
TEST_F(Requests, AnswersAreNotJudgedAndBodiesAreWrittenByTheCatalogueRules) {
    standIn->addFault({.method = "GET", .path = "/api/groups", .status = 401, .body = R"({"error":"token expirado"})"});
    const ApiGetResult got = apiGet(settings, "old", "/api/groups");
    EXPECT_FALSE(got.error) << got.error.text();
    EXPECT_EQ(got.body, R"({"error":"token expirado"})");
    EXPECT_EQ(got.status, 401);

    // The post result is checked for its status alone; the body exists to show that a refusal with
    // content still sets no error.
    standIn->addFault({.method = "POST", .path = "/api/peers/update", .status = 500, .body = "not for reading"});
    nlohmann::json body;
    body["b"] = "a<b&c>";
    body["a"] = 1;
    const ApiPostResult posted = apiPost(settings, "tok", "/api/peers/update", body);
    EXPECT_FALSE(posted.error) << posted.error.text();
    EXPECT_EQ(posted.status, 500);
    const auto sent = standIn->requests("POST", "/api/peers/update");
    ASSERT_EQ(sent.size(), 1u);
    // The keys were set as b then a but go out sorted, and <, & and > are escaped as the JSON
    // writer does it.
    EXPECT_EQ(sent[0].body, R"({"a":1,"b":"a\u003cb\u0026c\u003e"})");
}

TEST_F(Requests, TransportFailuresReturnTheClientsErrorText) {
    Settings unreachable = settings;
    {
        // The listener lives only inside this block, so its port is closed again before the first
        // request uses it.
        SilentListener closed;  // a port that was just free
        unreachable.apiBaseURL = "https://127.0.0.1:" + std::to_string(closed.port);
    }
    const ApiGetResult got = apiGet(unreachable, "tok", "/api/groups");
    EXPECT_TRUE(got.error);
    EXPECT_NE(got.error.text(), "");
    EXPECT_EQ(got.body, "");
    const ApiPostResult posted = apiPost(unreachable, "tok", "/api/ab", nlohmann::json::object());
    EXPECT_TRUE(posted.error);
    // A status of 0 means no answer arrived, which keeps a transport failure apart from any real
    // HTTP status.
    EXPECT_EQ(posted.status, 0);

    // Without the stand-in's certificate the system store does not trust it.
    Settings untrusted = settings;
    untrusted.caFile = "";
    const ApiGetResult refused = apiGet(untrusted, "tok", "/api/groups");
    EXPECT_TRUE(refused.error);
    EXPECT_NE(refused.error.text().find("certificate"), std::string::npos) << refused.error.text();
    // Neither the closed port nor the refused certificate let a request through. In the second
    // case the handshake fails before any HTTP data, so the token was not sent.
    EXPECT_TRUE(standIn->requests().empty());

    // The certificate names localhost as well as 127.0.0.1.
    Settings byName = settings;
    byName.apiBaseURL = "https://localhost:" + std::to_string(standIn->port());
    // The token is unknown to the server, but only the absence of a transport error matters here.
    EXPECT_FALSE(apiGet(byName, "tok", "/api/groups").error);
}

// Uses a different stuck point for each limit: a server that has accepted the request but does not
// answer, and one that never completes the handshake.
TEST_F(Requests, EveryRequestIsBoundInTime) {
    // The first value bounds connecting and the second the answer. The 300 ms delay fits within
    // 600 ms, so that request must still succeed.
    setRequestLimits({std::chrono::milliseconds(2000), std::chrono::milliseconds(600)});
    // A slow answer inside the limit is waited for.
    standIn->addFault({.path = "/api/groups", .delay = std::chrono::milliseconds(300), .times = 1});
    const ApiGetResult slow = apiGet(settings, "tok", "/api/groups");
    EXPECT_FALSE(slow.error) << slow.error.text();
    EXPECT_EQ(slow.status, 401);  // answered normally after the delay: the token is unknown

    standIn->addFault({.path = "/api/groups", .hang = true});
    auto started = Clock::now();
    const ApiGetResult got = apiGet(settings, "tok", "/api/groups");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    // The limit is 600 ms but the message says 1 s, so the time is shown in whole seconds rounded
    // up and never as 0 s.
    EXPECT_EQ(got.error.text(), "tempo esgotado: o catálogo não respondeu em 1 s");

    // A server that takes the connection but never shakes hands.
    setRequestLimits({std::chrono::milliseconds(400), std::chrono::milliseconds(5000)});
    SilentListener silent;
    Settings stuck = settings;
    stuck.apiBaseURL = "https://127.0.0.1:" + std::to_string(silent.port);
    started = Clock::now();
    const ApiPostResult posted = apiPost(stuck, "tok", "/api/ab", nlohmann::json::object());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(posted.status, 0);
    // With the limits swapped in size, the 400 ms for connecting runs out first and gives a
    // different text, so the two causes can be told apart.
    EXPECT_EQ(posted.error.text(), "tempo esgotado: sem conexão com o catálogo em 1 s");
}

TEST_F(Requests, NoRedirectIsFollowedAndNoCookieKept) {
    const std::string token = apiLogin(settings, fieldUser, fieldPassword, "").token;
    ASSERT_NE(token, "");
    // Another origin the stand-in also answers (its certificate names
    // localhost), where a followed redirect would show in the record, and a
    // plain listener that nothing may reach.
    const std::string elsewhere = "https://localhost:" + std::to_string(standIn->port()) + "/captured";
    SilentListener plain;
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.port) + "/captured";
    const std::string sameOrigin = settings.apiBaseURL + "/api/groups";

    struct Case {
        int status;
        std::string location;
    };
    const Case cases[] = {{301, elsewhere}, {302, plainUrl}, {303, sameOrigin}, {307, elsewhere},
                          {307, plainUrl},  {307, sameOrigin}, {308, elsewhere}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
        standIn->clearFaults();
        standIn->addFault({.status = c.status,
                           .body = R"({"moved":true})",
                           .headers = {{"Location", c.location}, {"Set-Cookie", "session=abc; Path=/"}}});
        const std::string says = "o catálogo respondeu com um redirecionamento (status " + std::to_string(c.status) +
                                 "), que não é seguido; confira o endereço do catálogo";
        const ApiGetResult got = apiGet(settings, token, "/api/groups");
        EXPECT_EQ(got.error.text(), says);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, "");
        const ApiPostResult posted = apiPost(settings, token, "/api/ab", {{"data", "secret"}});
        EXPECT_EQ(posted.error.text(), says);
        EXPECT_EQ(posted.status, 0);
    }
    standIn->clearFaults();
    apiGet(settings, token, "/api/groups");

    EXPECT_TRUE(standIn->requests("GET", "/captured").empty());
    EXPECT_TRUE(standIn->requests("POST", "/captured").empty());
    EXPECT_EQ(standIn->requests("GET", "/api/groups").size(), std::size(cases) + 1);  // each once, never again
    EXPECT_EQ(standIn->requests("POST", "/api/ab").size(), std::size(cases));
    for (const auto& request : standIn->requests()) EXPECT_FALSE(request.header("Cookie").has_value()) << request.path;
    pollfd waiting{plain.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a request reached the plain http address";
}

TEST_F(Requests, AnswersAreRefusedPastTheSizeLimit) {
    const std::string token = apiLogin(settings, fieldUser, fieldPassword, "").token;
    ASSERT_NE(token, "");
    const std::string refused = "a resposta do catálogo passou de 4 MiB e foi recusada";
    struct Case {
        std::size_t bytes;
        bool chunked;  // else the length is announced
        bool taken;
    };
    const Case cases[] = {{maxAnswerBytes, false, true},  {maxAnswerBytes, true, true},
                          {maxAnswerBytes + 1, false, false}, {maxAnswerBytes + 1, true, false},
                          {300u << 20, false, false},     {300u << 20, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.chunked ? " bytes in chunks" : " bytes announced"));
        standIn->clearFaults();
        standIn->addFault({.bodyBytes = c.bytes, .chunked = c.chunked});
        const auto started = Clock::now();
        const ApiGetResult got = apiGet(settings, token, "/api/groups");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
        if (c.taken) {
            EXPECT_FALSE(got.error) << got.error.text();
            EXPECT_EQ(got.body.size(), c.bytes);
        } else {
            EXPECT_EQ(got.error.text(), refused);
            EXPECT_EQ(got.body, "");
        }
        // An answer that is not read is bounded too.
        const ApiPostResult posted = apiPost(settings, token, "/api/peers/update", {{"id", "1"}});
        EXPECT_EQ(posted.error.text(), c.taken ? "" : refused);
    }
    // The group listing the page gets, through the same limit.
    standIn->clearFaults();
    standIn->addFault({.path = "/api/groups", .bodyBytes = 300u << 20, .chunked = true});
    const GroupListing listing = fetchGroups(settings, token);
    EXPECT_EQ(listing.error.text(), refused);
    EXPECT_FALSE(listing.groups.has_value());
}

TEST(ConnectionReuse, IsTheOneThisClientWasBuiltFor) {
    // The idle-handle build links the same symbols as the product's own
    // client; this fails if the other one was linked instead.
    EXPECT_EQ(connectionReuse(), EXPECTED_CONNECTION_REUSE);
}

TEST_F(Requests, ThreadsShareTheClientAndItsConnections) {
    const std::string token = apiLogin(settings, fieldUser, fieldPassword, "").token;
    ASSERT_NE(token, "");
    const std::string expected = defaultFixture()["groups"].dump();
    // Four threads add to this count, so it has to be atomic. The check itself waits until they
    // have all been joined.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference, so token, expected and good must outlive the threads;
        // the join below guarantees it.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const ApiGetResult got = apiGet(settings, token, "/api/groups");
                // Both sides are parsed and dumped the same way, so a body mixed up between
                // threads would show as a difference in text.
                if (!got.error && got.status == 200 && nlohmann::json::parse(got.body).dump() == expected) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads make ten requests each, so a single failed or mixed-up answer leaves the count
    // below 40.
    EXPECT_EQ(good, 40);
    // Kept connections are reused: never more than one per thread in flight.
    EXPECT_LE(standIn->acceptedConnections(), 4);
}

}  // namespace
}  // namespace quorvane
