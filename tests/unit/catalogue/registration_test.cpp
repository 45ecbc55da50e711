#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "catalogue_test_support.h"
#include "http_client.h"
#include "json_writer.h"
#include "login.h"
#include "registration.h"
#include "small_stack.h"

namespace quorvane {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Keeps tests that miss a confirmation short; the App's own pause is two seconds and has a test to
// itself.
const milliseconds shortPause{60};

class Registration : public CatalogueTest {
protected:
    // USER ends up as the username of a new entry, so it is fixed here for each test; a test that
    // changes or unsets it cannot affect the next one.
    void SetUp() override {
        CatalogueTest::SetUp();
        ::setenv("USER", "maria", 1);
        // The alias and password contain <, > and &, so each exact comparison below also covers
        // the escaping of those characters.
        device = DeviceRecord{.rdId = "123456789",
                              .alias = "Caixa <1> & 2",
                              .groupId = 5,
                              .groupName = "Laboratório de Informática",
                              .role = "Caixa",
                              .machinePassword = "Xy7#pQ2$wE9!rT4&"};
    }
    void TearDown() override {
        // The limits are set by a free function and outlive the test that changed them, so the
        // defaults are put back before the next test.
        setRequestLimits(RequestLimits{});
        CatalogueTest::TearDown();
    }

    // One technician "tec" whose stored address book is the given text.
    void seedAddressBook(const std::string& document) {
        // Replaces the fixture's technicians with one, logs in to get a token for that account,
        // then empties the log. Without the last step the gate and login requests would stand at
        // the head of trail().
        json fixture = defaultFixture();
        fixture["technicians"] = json::array({{{"username", "tec"}, {"password", "pw"}, {"address_book", document}}});
        reseed(fixture);
        token = apiLogin(settings, "tec", "pw", "").token;
        ASSERT_NE(token, "");
        standIn->clearRequests();
    }

    bool run(milliseconds pause = shortPause) { return outcome(pause).registered; }
    RegistrationOutcome outcome(milliseconds pause = shortPause) {
        return registerDevice(settings, token, "tec", device, pause);
    }

    // The host's messages in the installer log, one per line, without their time.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(logText());
        const std::string mark = "] [host] ";
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(mark);
            lines.push_back(at == std::string::npos ? line : line.substr(at + mark.size()));
        }
        return lines;
    }
    void clearLog() const { std::ofstream(settings.installerLogPath, std::ios::trunc); }

    // Reduces the log to "METHOD path" in order of arrival, so one comparison shows both a missing
    // step and an unexpected one.
    std::vector<std::string> trail() const {
        std::vector<std::string> seen;
        for (const auto& request : standIn->requests()) seen.push_back(request.method + " " + request.path);
        return seen;
    }

    // Builds the exact text expected for a newly added entry. aliasMember is either empty or a
    // whole member with its leading comma, because an entry without an alias leaves the member
    // out. The host name is read at run time, as it differs between machines.
    std::string newEntryText(const std::string& aliasMember) const {
        return R"({"id":"123456789","username":"maria","hostname":)" + encodeJsonString(readLocalIdentity().hostName) +
               aliasMember +
               R"(,"platform":"Mac","tags":[],"rd_server":"rd.quorvane.test","rd_relay":"rd.quorvane.test","rd_key":"S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U="})";
    }

    DeviceRecord device;
    std::string token;
};

TEST_F(Registration, EmptyAddressBookGetsTheMachineThenTheRecordThenConfirmation) {
    seedAddressBook("");
    EXPECT_TRUE(run());
    EXPECT_EQ(trail(), (std::vector<std::string>{"GET /api/ab", "POST /api/ab", "POST /api/peers/update", "GET /api/ab"}));

    const std::string document =
        R"({"peers":[)" + newEntryText(R"(,"alias":"Caixa \u003c1\u003e \u0026 2")") + R"(],"tag_colors":"{}"})";
    EXPECT_EQ(standIn->addressBook("tec"), document);
    const auto written = standIn->requests("POST", "/api/ab");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].body, encodeJson(json{{"data", document}}));  // the envelope holds only "data"

    const auto record = standIn->requests("POST", "/api/peers/update");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].body,
              R"({"alias":"Caixa \u003c1\u003e \u0026 2","device_role":"Caixa","group_id":5,)"
              R"("group_name":"Laboratório de Informática","id":"123456789","is_new":false,)"
              R"("rd_pass":"Xy7#pQ2$wE9!rT4\u0026","registered_by":"tec","via_installer":true})");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"catálogo: GET /api/ab respondeu 200", "catálogo: POST /api/ab respondeu 200",
                                                    "catálogo: POST /api/peers/update respondeu 200",
                                                    "catálogo: GET /api/ab respondeu 200"}));
}

// A machine that is already listed causes no write to the address book, even though the stored
// alias differs from the device's. Its record is still posted.
TEST_F(Registration, ListedMachineIsLeftAsItIsAndConfirmedWithoutPause) {
    const std::string stored =
        R"({"peers":[{"id":"123456789","alias":"Nome antigo","tags":["loja"]}],"tag_colors":"{\"loja\":1}"})";
    seedAddressBook(stored);
    const auto started = Clock::now();
    // The pause is longer than the limit checked next, so even one pause before or after a
    // successful confirmation would fail the test.
    EXPECT_TRUE(run(milliseconds(1500)));
    EXPECT_LT(Clock::now() - started, milliseconds(1000));
    EXPECT_EQ(trail(), (std::vector<std::string>{"GET /api/ab", "POST /api/peers/update", "GET /api/ab"}));
    // Comparing the stored text byte for byte shows that the technician's own alias and tags were
    // left alone.
    EXPECT_EQ(standIn->addressBook("tec"), stored);
}

// Surrounding spaces, a shorter or longer number and different letter case all count as another
// machine. A looser match would skip the write and leave the real machine unlisted.
TEST_F(Registration, OnlyAnExactIdMatches) {
    for (const std::string listed : {"123456789 ", " 123456789", "12345678", "1234567890"}) {
        SCOPED_TRACE("[" + listed + "]");
        seedAddressBook(R"({"peers":[{"id":")" + listed + R"(","tags":[]}],"tag_colors":"{}"})");
        EXPECT_TRUE(run());
        // The near match stays first and untouched, and the new entry is appended after it.
        EXPECT_EQ(standIn->addressBook("tec"), R"({"peers":[{"id":")" + listed + R"(","tags":[]},)" +
                                                   newEntryText(R"(,"alias":"Caixa \u003c1\u003e \u0026 2")") +
                                                   R"(],"tag_colors":"{}"})");
    }
    device.rdId = "abc123";
    seedAddressBook(R"({"peers":[{"id":"ABC123"}]})");
    EXPECT_TRUE(run());
    EXPECT_EQ(standIn->requests("POST", "/api/ab").size(), 1u);
}

TEST_F(Registration, WriteBackKeepsWhatTheCatalogueStored) {
    // Members this installer does not know, in the document and its entries,
    // survive the write; named members come out in their fixed order.
    seedAddressBook(
        R"({"version":3,"peers":[)"
        R"({"alias":"Antigo","id":"111","hash":"h1","row_id":7,"forceAlwaysRelay":true},)"
        R"({"id":"222","tags":[],"note":{"b":1,"a":[2]}},)"
        R"({"id":"333","username":"","platform":"Mac","tags":null,"row_id":0}],)"
        R"("tag_colors":"","shared":[1,"x",null]})");
    // With no alias the new entry omits the member, which is why newEntryText gets an empty text
    // below.
    device.alias = "";
    device.groupName = "";
    EXPECT_TRUE(run());
    // Shows what the rewrite normalises. In 111, row_id 7 moves to the front and absent tags
    // become null; in 222 the empty list stays a list; in 333 the empty username and the row_id of
    // 0 are dropped. Unknown members follow the named ones in their stored order, and an empty
    // tag_colors becomes "{}".
    EXPECT_EQ(standIn->addressBook("tec"),
              R"({"peers":[)"
              R"({"row_id":7,"id":"111","alias":"Antigo","tags":null,"hash":"h1","forceAlwaysRelay":true},)"
              R"({"id":"222","tags":[],"note":{"b":1,"a":[2]}},)"
              R"({"id":"333","platform":"Mac","tags":null},)" +
                  newEntryText("") + R"(],"tag_colors":"{}","version":3,"shared":[1,"x",null]})");

    // An empty alias or group name still goes out in the record.
    const json record = json::parse(standIn->requests("POST", "/api/peers/update").at(0).body);
    EXPECT_EQ(record["alias"], "");
    EXPECT_EQ(record["group_name"], "");
    EXPECT_EQ(record["group_id"], 5);
}

TEST_F(Registration, ADeeplyNestedAddressBookIsRefusedWithinASmallStack) {
    // Kept as read up to the nesting limit; past it nothing is built,
    // written or recorded. The registration runs on a thread of the stack a
    // bridge call gets on a Mac, where a 10 KB document of nested lists once
    // overflowed it.
    const std::string deepest = std::string(63, '[') + std::string(63, ']');
    seedAddressBook(R"({"peers":[],"tag_colors":"{}","kept":)" + deepest + "}");
    bool registered = false;
    ASSERT_TRUE(testing::runOnSmallStack([&] { registered = run(); }));
    EXPECT_TRUE(registered);
    EXPECT_NE(standIn->addressBook("tec").find(R"("kept":)" + deepest), std::string::npos);

    // The same through a read that nests its document: at the limit it is
    // taken and written back, past it refused.
    for (std::size_t depth : {std::size_t{62}, std::size_t{5000}, std::size_t{100000}}) {
        SCOPED_TRACE(depth);
        seedAddressBook("");
        standIn->addFault({.method = "GET", .path = "/api/ab",
                           .body = R"({"data":"{\"peers\":[],\"deep\":[{{nested}}]}"})", .nestDepth = depth,
                           .times = 1});
        registered = depth != 62;  // the opposite of what must come
        ASSERT_TRUE(testing::runOnSmallStack([&] { registered = run(); }));
        if (depth == 62) {
            EXPECT_TRUE(registered);
            EXPECT_NE(standIn->addressBook("tec").find(R"("deep":[)" + std::string(62, '[')), std::string::npos);
        } else {
            EXPECT_FALSE(registered);
            EXPECT_EQ(trail(), std::vector<std::string>{"GET /api/ab"});
            EXPECT_EQ(standIn->addressBook("tec"), "");
        }
    }
}

TEST_F(Registration, FailedReadOfTheAddressBookWritesNothingAndLogsWhy) {
    const std::string stored = R"({"peers":[{"id":"999","alias":"Não perder"}],"tag_colors":"{}"})";
    const std::string read200 = "catálogo: GET /api/ab respondeu 200";
    const std::string unread = "catálogo: o livro de endereços lido não vale: ";
    struct Case {
        const char* name;
        standin::Fault fault;
        std::vector<std::string> lines;  // what the installer log gets
        bool tokenRefused = false;
    };
    const Case cases[] = {
        {"error status", {.status = 500, .body = R"({"data":""})", .times = 1},
         {R"(catálogo: GET /api/ab respondeu 500: "{\"data\":\"\"}")"}},
        {"refused token", {.status = 401, .body = R"({"error":"Unauthorized"})", .times = 1},
         {R"(catálogo: GET /api/ab respondeu 401: "{\"error\":\"Unauthorized\"}" )"
          "(o catálogo recusou a sessão: é preciso entrar de novo)"},
         true},
        {"empty error page", {.status = 502, .body = "", .contentType = "text/html", .times = 1},
         {"catálogo: GET /api/ab respondeu 502: (sem texto)"}},
        {"not JSON", {.status = 200, .body = "<html>manutenção</html>", .times = 1},
         {read200, ""}},
        {"not an object", {.status = 200, .body = "[]", .times = 1}, {read200, unread + "json: the address-book answer is not an object"}},
        {"data not text", {.status = 200, .body = R"({"data":{"peers":[]}})", .times = 1}, {read200, ""}},
        {"document cut short", {.status = 200, .body = R"({"data":"{\"peers\":[{\"id\":\"999\"}"})", .times = 1},
         {read200, ""}},
        {"document with text after it", {.status = 200, .body = R"({"data":"{\"peers\":[]} x"})", .times = 1},
         {read200, ""}},
        {"peers not a list", {.status = 200, .body = R"({"data":"{\"peers\":{}}"})", .times = 1}, {read200, ""}},
        {"entry not an object", {.status = 200, .body = R"({"data":"{\"peers\":[\"999\"]}"})", .times = 1},
         {read200, ""}},
        {"id not text", {.status = 200, .body = R"({"data":"{\"peers\":[{\"id\":999}]}"})", .times = 1},
         {read200, ""}},
        {"tags not texts", {.status = 200, .body = R"({"data":"{\"peers\":[{\"id\":\"9\",\"tags\":[1]}]}"})", .times = 1},
         {read200, ""}},
        {"no answer", {.status = 307, .body = "", .headers = {{"Location", "/api/ab"}}},  // redirected for ever
         {"catálogo: GET /api/ab falhou: o catálogo respondeu com um redirecionamento (status 307), que não é "
          "seguido; confira o endereço do catálogo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seedAddressBook(stored);
        clearLog();
        standin::Fault fault = c.fault;
        fault.method = "GET";
        fault.path = "/api/ab";
        standIn->addFault(fault);
        const RegistrationOutcome outcome = this->outcome();
        EXPECT_FALSE(outcome.registered);
        EXPECT_EQ(outcome.tokenRefused, c.tokenRefused);
        EXPECT_TRUE(standIn->requests("POST", "/api/ab").empty());
        EXPECT_TRUE(standIn->requests("POST", "/api/peers/update").empty());
        EXPECT_EQ(standIn->addressBook("tec"), stored);
        const std::vector<std::string> lines = logLines();
        ASSERT_EQ(lines.size(), c.lines.size()) << logText();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // An empty expectation: a document that did not decode, in the reader's words.
            if (c.lines[i].empty()) {
                EXPECT_EQ(lines[i].rfind(unread, 0), 0u) << lines[i];
                EXPECT_GT(lines[i].size(), unread.size() + 10) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.lines[i]);
            }
        }
    }
}

TEST_F(Registration, TheLogNeverCarriesTheTokenOrThePasswordAndCutsLongAnswers) {
    // A catalogue that echoes what it was sent, in an answer longer than a
    // log line carries.
    seedAddressBook("");
    const std::string echoed = "token " + token + " senha " + device.machinePassword + " fim";
    standIn->addFault({.path = "/api/peers/update", .status = 400,
                       .body = echoed + " " + std::string(400, 'x') + " " + token + " ç"});
    EXPECT_FALSE(run());
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 3u) << logText();
    EXPECT_EQ(lines[0], "catálogo: GET /api/ab respondeu 200");
    EXPECT_EQ(lines[1], "catálogo: POST /api/ab respondeu 200");
    const std::string line = lines[2];
    EXPECT_EQ(line.rfind(R"(catálogo: POST /api/peers/update respondeu 400: "token [oculto] senha [oculto] fim xxx)", 0), 0u)
        << line;
    EXPECT_NE(line.find("xxx\"… ("), std::string::npos) << line;  // cut, and the whole answer's size said
    EXPECT_LT(line.size(), 420u);
    const std::string log = logText();
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(device.machinePassword), std::string::npos);
}

TEST_F(Registration, RecordCountsOnlyWhenAnsweredWith200) {
    for (int status : {201, 204, 500}) {
        SCOPED_TRACE(status);
        seedAddressBook("");
        standIn->addFault({.path = "/api/peers/update", .status = status, .body = "{}"});
        EXPECT_FALSE(run());
        EXPECT_EQ(trail(), (std::vector<std::string>{"GET /api/ab", "POST /api/ab", "POST /api/peers/update"}));
    }
    seedAddressBook("");
    clearLog();
    setRequestLimits({milliseconds(2000), milliseconds(1000)});
    standIn->addFault({.path = "/api/peers/update", .hang = true});
    EXPECT_FALSE(run());
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 1u);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "catálogo: GET /api/ab respondeu 200", "catálogo: POST /api/ab respondeu 200",
                              "catálogo: POST /api/peers/update falhou: tempo esgotado: o catálogo não respondeu em 1 s"}));
}

TEST_F(Registration, ConfirmationRetriesFiveTimesWithAPauseAfterEachMiss) {
    seedAddressBook(R"({"peers":[{"id":"123456789"}]})");
    standIn->listPeerFromRead("123456789", 3);
    auto started = Clock::now();
    EXPECT_TRUE(confirmInCatalog(settings, token, "123456789", milliseconds(300)).registered);
    auto took = Clock::now() - started;
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 3u);
    EXPECT_GE(took, milliseconds(600));  // two pauses...
    EXPECT_LT(took, milliseconds(850));  // ...and not a third

    // A write that fails unnoticed: the machine is never listed.
    seedAddressBook("");
    clearLog();
    standIn->addFault({.method = "POST", .path = "/api/ab", .status = 500});
    started = Clock::now();
    EXPECT_FALSE(run(milliseconds(100)));
    took = Clock::now() - started;
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 6u);  // the first read and five confirmations
    EXPECT_GE(took, milliseconds(500));                          // five pauses, the last one included
    const std::string read200 = "catálogo: GET /api/ab respondeu 200";
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              read200, R"(catálogo: POST /api/ab respondeu 500: "{\"error\":\"falha simulada\"}")",
                              "catálogo: POST /api/peers/update respondeu 200", read200, read200, read200, read200,
                              read200, "Registro NÃO confirmado no catálogo — device não foi salvo"}));

    // A failed read counts as a miss, not an end...
    seedAddressBook(R"({"peers":[{"id":"123456789"}]})");
    standIn->addFault({.method = "GET", .path = "/api/ab", .status = 502, .times = 2});
    EXPECT_TRUE(confirmInCatalog(settings, token, "123456789", milliseconds(10)).registered);
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 3u);

    // ...but a refused session ends it: no read would be taken again.
    seedAddressBook("");
    clearLog();
    standIn->addFault({.method = "GET", .path = "/api/ab", .status = 200, .body = R"({"data":""})", .times = 1});
    standIn->addFault({.method = "GET", .path = "/api/ab", .status = 401, .body = R"({"error":"Unauthorized"})"});
    const RegistrationOutcome refused = outcome(milliseconds(10));
    EXPECT_FALSE(refused.registered);
    EXPECT_TRUE(refused.tokenRefused);
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 2u);
    EXPECT_EQ(logLines().back(), "Registro NÃO confirmado no catálogo — device não foi salvo");
}

TEST_F(Registration, AppPausesTwoSecondsAfterAMissedConfirmation) {
    // The first two reads of the address book leave the machine out: the
    // registration's own read and the first confirmation read. The second
    // confirmation read lists it, after exactly one pause.
    seedAddressBook("");
    standIn->listPeerFromRead("555000111", 3);
    App app(settings, {});
    ASSERT_TRUE(app.Login("tec", "pw", "").Success);
    const auto started = Clock::now();
    EXPECT_TRUE(app.registerDevice("555000111", "Recepção", 2, "Recepção", "Recepção", "k3Y!k3Y!k3Y!k3Y!").registered);
    const auto took = Clock::now() - started;
    EXPECT_EQ(standIn->requests("GET", "/api/ab").size(), 3u);
    EXPECT_GE(took, milliseconds(2000));
    EXPECT_LT(took, milliseconds(3800));
}

TEST_F(Registration, ASessionTheCatalogueForgotIsRenewedForTheSameTechnician) {
    seedAddressBook("");
    App app(settings, {});
    ASSERT_TRUE(app.Login("tec", "pw", "").Success);
    standIn->forgetTokens();
    standIn->clearRequests();
    const RegistrationAnswer refused = app.registerDevice("555000111", "Recepção", 2, "Recepção", "", "k3Y!k3Y!k3Y!k3Y!");
    EXPECT_FALSE(refused.registered);
    EXPECT_TRUE(refused.sessionRefused);
    EXPECT_EQ(trail(), std::vector<std::string>{"GET /api/ab"});

    // A wrong password is the catalogue's word, and the old session stays refused.
    EXPECT_EQ(app.LoginAgain("errada", "").Error, "login falhou (status 401)");
    EXPECT_TRUE(app.registerDevice("555000111", "Recepção", 2, "Recepção", "", "k3Y!k3Y!k3Y!k3Y!").sessionRefused);
    // The right one signs the same technician in again, and the machine is registered.
    standIn->clearRequests();
    EXPECT_TRUE(app.LoginAgain("pw", "").Success);
    EXPECT_TRUE(app.registerDevice("555000111", "Recepção", 2, "Recepção", "", "k3Y!k3Y!k3Y!k3Y!").registered);
    const auto logins = standIn->requests("POST", "/api/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(json::parse(logins[0].body), (json{{"username", "tec"}, {"password", "pw"}}));
    EXPECT_EQ(standIn->updatedPeers().back()["registered_by"], "tec");

    // A technician with an authenticator is asked for the code, then signed in with it.
    App coded(settings, {});
    reseed(defaultFixture());
    ASSERT_TRUE(coded.Login("ana.ribeiro", "Suporte!42", standIn->currentCode("ana.ribeiro")).Success);
    standIn->forgetTokens();
    EXPECT_TRUE(coded.LoginAgain("Suporte!42", "").RequireOTP);
    EXPECT_TRUE(coded.LoginAgain("Suporte!42", standIn->currentCode("ana.ribeiro")).Success);
    EXPECT_FALSE(coded.FetchGroups().error);
}

TEST_F(Registration, NewEntryNamesTheUserOrUser) {
    // The list type is spelled out because an empty text and nullptr do not deduce to one element
    // type. A USER that is set but empty must give the same fallback as one that is unset.
    for (const char* user : std::initializer_list<const char*>{"", nullptr}) {
        if (user == nullptr) {
            ::unsetenv("USER");
        } else {
            ::setenv("USER", user, 1);
        }
        EXPECT_EQ(readLocalIdentity().user, "user");
    }
    ::setenv("USER", "joana", 1);
    // The buffer is zeroed and its last byte is kept from gethostname, so the name is terminated
    // even if it was cut to fit.
    char host[256] = {0};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(readLocalIdentity().user, "joana");
    EXPECT_EQ(readLocalIdentity().hostName, host);
}

TEST_F(Registration, WholeRunOfTheAppUsesOneConnection) {
    seedAddressBook("");
    App app(settings, {});
    ASSERT_TRUE(app.Login("tec", "pw", "").Success);
    ASSERT_TRUE(app.FetchGroups().groups.has_value());
    EXPECT_TRUE(app.registerDevice("555000111", "Recepção", 2, "Recepção", "Recepção", "k3Y!k3Y!k3Y!k3Y!").registered);
    EXPECT_EQ(trail(),
              (std::vector<std::string>{"GET /api/download-info", "POST /api/login", "GET /api/groups", "GET /api/ab",
                                        "POST /api/ab", "POST /api/peers/update", "GET /api/ab"}));
    ASSERT_EQ(standIn->updatedPeers().size(), 1u);
    EXPECT_EQ(standIn->updatedPeers()[0]["registered_by"], "tec");
    // The seeding login, the gate, the login, the groups, the registration
    // and its confirmation all went over one TLS connection.
    EXPECT_EQ(standIn->acceptedConnections(), 1);
}

}  // namespace
}  // namespace quorvane
