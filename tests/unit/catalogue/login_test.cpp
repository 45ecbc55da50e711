#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "catalogue_test_support.h"
#include "login.h"

namespace quorvane {
namespace {

using nlohmann::json;

// Adds nothing to the shared fixture; it gives these tests their own suite name while settings,
// standIn and the field user's account come from CatalogueTest.
class Login : public CatalogueTest {};

// The table pins how a build stamp is weighed against the published minimum. A gate that cannot be
// read, or holds a minimum of the wrong type, lets the login through; a readable later minimum
// stops it before any password leaves the machine.
TEST_F(Login, VersionGateDecidesBeforeAnyLoginIsSent) {
    const std::string outdated =
        "instalador desatualizado — baixe a versão mais recente em " + settings.apiBaseURL + "/download";
    // Pins the wording once, so the comparisons below can use the literal. ASSERT stops here if it
    // differs, since each refused case would then fail for the same reason.
    ASSERT_EQ(outdatedMessage(settings), outdated);

    struct Case {
        const char* name;
        json downloadInfo;
        std::string build;
        // With no value, the server answers from downloadInfo; with one, the fault replaces that
        // answer and downloadInfo no longer decides the case.
        std::optional<standin::Fault> fault;  // on the gate's request
        bool passes;
    };
    // An empty mac minimum counts as not published, so the general one applies: build 202606191452
    // is later than 202601010000 and passes, while "dev" is refused because some minimum exists.
    const json stamps = {{"min_installer_build", "202601010000"}, {"min_installer_build_mac", ""}};
    // Stamps compare as text, and an equal stamp passes. 202606191452 is a prefix of
    // 2026061914520, so it sorts first and is refused although both name the same digits up to
    // there. "dev" would sort after any digit and pass a plain comparison, so its refusal shows it
    // is handled apart. The last row has valid JSON followed by stray text, and its minimum still
    // counts.
    const Case cases[] = {
        {"mac minimum later", {{"min_installer_build_mac", "202607010000"}}, "202606191452", {}, false},
        {"mac minimum one minute later", {{"min_installer_build_mac", "202606191453"}}, "202606191452", {}, false},
        {"only the general minimum, earlier", stamps, "202606191452", {}, true},
        {"only the general minimum, later", {{"min_installer_build", "202612310000"}}, "202606191452", {}, false},
        {"mac minimum takes precedence",
         {{"min_installer_build", "202612310000"}, {"min_installer_build_mac", "202601010000"}},
         "202606191452", {}, true},
        {"own stamp is the minimum", {{"min_installer_build_mac", "202606191452"}}, "202606191452", {}, true},
        {"shorter text sorts first", {{"min_installer_build_mac", "2026061914520"}}, "202606191452", {}, false},
        {"no minimum published", json::object(), "202606191452", {}, true},
        {"dev with a minimum", stamps, "dev", {}, false},
        {"dev without a minimum", {{"min_installer_build", ""}, {"min_installer_build_mac", nullptr}}, "dev", {}, true},
        {"404 with an HTML page", {{"min_installer_build_mac", "202607010000"}}, "202606191452",
         standin::Fault{.status = 404, .body = "<html><body>Not Found</body></html>", .contentType = "text/html"},
         true},
        {"dev and the gate unreadable", stamps, "dev", standin::Fault{.status = 200, .body = "{\"min_installer"}, true},
        {"dev and the gate unreachable", stamps, "dev",
         standin::Fault{.status = 307, .body = "", .headers = {{"Location", "/api/download-info"}}}, true},
        {"minimum of the wrong type", {{"min_installer_build_mac", 202607010000LL}}, "202606191452", {}, true},
        {"answer not an object", json::array({"202607010000"}), "202606191452", {}, true},
        {"first value read, the rest ignored", {}, "202606191452",
         standin::Fault{.status = 200, .body = R"({"min_installer_build_mac":"202607010000"} trailing)"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps one row's minimum from reaching the next, and the login
        // count below holds only if earlier requests are gone too.
        json fixture = defaultFixture();
        fixture["download_info"] = c.downloadInfo;
        reseed(fixture);
        if (c.fault.has_value()) {
            // The table is const, so a copy takes the path. No repeat limit is set, because the
            // gate is read twice per case: once inside apiLogin and once by checkInstallerVersion.
            standin::Fault fault = *c.fault;
            fault.path = "/api/download-info";
            standIn->addFault(fault);
        }
        settings.buildDate = c.build;
        const LoginExchange result = apiLogin(settings, fieldUser, fieldPassword, "");
        // The direct check and the login must give the same verdict and the same text, so a caller
        // can show either one unchanged.
        EXPECT_EQ(checkInstallerVersion(settings).text(), c.passes ? "" : outdated);
        EXPECT_EQ(result.error.text(), c.passes ? "" : outdated);
        EXPECT_EQ(result.token.empty(), !c.passes);
        // Looking at what the server received proves the order: a refused build sends zero logins,
        // not one whose answer is thrown away.
        EXPECT_EQ(standIn->requests("POST", "/api/login").size(), c.passes ? 1u : 0u);
    }
}

// The rows fix the order of judgement. Status 426 means an outdated build whatever the body says,
// then require_totp decides even beside a token, then a non-empty token means success, and what
// remains becomes an error naming the status.
TEST_F(Login, AnswersAreJudgedByTheirContent) {
    const std::string outdated = outdatedMessage(settings);
    struct Case {
        int status;
        std::string body;
        std::string token;
        bool requireTotp;
        std::string error;
    };
    // A member of the wrong type does not spoil its neighbours: access_token 5 is ignored while
    // require_totp true is still read. A null require_totp counts as false. With two objects in a
    // row the first is read, giving "first". Status 200 without a usable token is still a failure.
    const Case cases[] = {
        {426, R"({"access_token":"never-read"})", "", false, outdated},
        {401, R"({"require_totp":true,"error":"código necessário"})", "", true, ""},
        {200, R"({"access_token":"granted","require_totp":true})", "", true, ""},
        {200, R"({"access_token":"granted","type":"access_token","user":{"name":"x"}})", "granted", false, ""},
        {200, R"({"access_token":"first"}{"access_token":"second"})", "first", false, ""},
        {200, R"({"access_token":"granted","require_totp":null})", "granted", false, ""},
        {200, R"({"access_token":5,"require_totp":true})", "", true, ""},
        {401, R"({"error":"usuário ou senha inválidos"})", "", false, "login falhou (status 401)"},
        {200, R"({"access_token":""})", "", false, "login falhou (status 200)"},
        {500, "<html>erro interno</html>", "", false, "login falhou (status 500)"},
        {200, "", "", false, "login falhou (status 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // The fault is limited to one use and to the login path, so the gate's own request is
        // answered normally and nothing carries over to the next row.
        standIn->addFault({.path = "/api/login", .status = c.status, .body = c.body, .times = 1});
        const LoginExchange result = apiLogin(settings, fieldUser, fieldPassword, "");
        EXPECT_EQ(result.token, c.token);
        EXPECT_EQ(result.requireTotp, c.requireTotp);
        EXPECT_EQ(result.error.text(), c.error);
    }

    // The catalogue itself refusing an old build at login.
    json fixture = defaultFixture();
    // The fixture's build 202606191452 is earlier than this limit, so the login request itself is
    // refused. The text must match the gate's, so the technician reads one message for both
    // refusals.
    fixture["refuse_login_before_build"] = "202607010000";
    reseed(fixture);
    EXPECT_EQ(apiLogin(settings, fieldUser, fieldPassword, "").error.text(), outdated);
}

// The expected bodies are exact bytes: keys in sorted order, & and > escaped, and totp_code absent
// when the code is empty. A single space is not empty, so it is sent as typed.
TEST_F(Login, BodyCarriesTheCodeOnlyWhenTypedAndNothingIsTrimmed) {
    struct Case {
        std::string user, password, code, body;
    };
    const Case cases[] = {
        {"joão", "p&>", "", R"({"password":"p\u0026\u003e","username":"joão"})"},
        {" u ", " ", " ", R"({"password":" ","totp_code":" ","username":" u "})"},
        {"u", "pw\"\\", "123456", R"({"password":"pw\"\\","totp_code":"123456","username":"u"})"},
    };
    for (const auto& c : cases) {
        // Each pass expects exactly one login in the log, so the previous pass must be cleared
        // first.
        standIn->clearRequests();
        apiLogin(settings, c.user, c.password, c.code);
        const auto sent = standIn->requests("POST", "/api/login");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
    }
}

// Token and user name must change together. A request for a code or a refused code leaves both at
// the first login's values; only the accepted login replaces them.
TEST_F(Login, AppKeepsTheLastSuccessfulLoginAsOnePair) {
    App app(settings, {});
    EXPECT_TRUE(app.Login(fieldUser, fieldPassword, "").Success);
    const Credentials first = app.credentials();
    EXPECT_EQ(first.loginUser, fieldUser);
    EXPECT_NE(first.token, "");

    // The technician with an authenticator: asked for a code, then a wrong
    // code, then the code the app shows now.
    const std::string user = "ana.ribeiro", password = "Suporte!42";
    const LoginResult asked = app.Login(user, password, "");
    EXPECT_TRUE(asked.RequireOTP);
    EXPECT_FALSE(asked.Success);
    EXPECT_EQ(asked.Error, "");
    std::string wrong = standIn->currentCode(user);
    ASSERT_EQ(wrong.size(), 6u);
    // Changes the first digit so the code surely differs from the current one: 912345 becomes
    // 012345, and 412345 becomes 512345.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    const LoginResult refused = app.Login(user, password, wrong);
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(refused.Error, "login falhou (status 401)");
    EXPECT_EQ(app.credentials().token, first.token);
    EXPECT_EQ(app.credentials().loginUser, fieldUser);

    // The code is asked for again here, not reused from above, because it depends on the time.
    const LoginResult accepted = app.Login(user, password, standIn->currentCode(user));
    EXPECT_TRUE(accepted.Success) << accepted.Error;
    EXPECT_EQ(app.credentials().loginUser, user);
    EXPECT_NE(app.credentials().token, first.token);

    // A transport failure travels inside the record with the client's text.
    Settings unreachable = settings;
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // before any answer exists to judge.
    unreachable.apiBaseURL = "https://127.0.0.1:1";
    const LoginResult failed = App(unreachable, {}).Login(fieldUser, fieldPassword, "");
    EXPECT_FALSE(failed.Success);
    EXPECT_NE(failed.Error, "");
}

TEST_F(Login, FetchGroupsReadsTheTreeWithTheCurrentToken) {
    App app(settings, {});
    // Before any login the empty token is sent and refused; the refusal's
    // error object is not a list of groups.
    const GroupsResult early = app.FetchGroups();
    EXPECT_TRUE(early.error);
    EXPECT_FALSE(early.groups.has_value());
    // value_or turns a missing header into a failed comparison instead of a read of an empty
    // optional. The first six characters are the scheme word, which leaves out whatever separator
    // follows it.
    EXPECT_EQ(standIn->requests("GET", "/api/groups").at(0).header("Authorization").value_or("?").substr(0, 6),
              "Bearer");

    ASSERT_TRUE(app.Login(fieldUser, fieldPassword, "").Success);
    const GroupsResult listed = app.FetchGroups();
    ASSERT_FALSE(listed.error) << listed.error.text();
    ASSERT_TRUE(listed.groups.has_value());
    std::vector<std::string> seen;
    for (const auto& group : *listed.groups) {
        // Flattens each group to ID:Name:ParentID, so "2:Recepção:1" is a child of group 1 and a
        // parent of 0 marks a top-level group. Comparing the whole vector checks the order as
        // well.
        seen.push_back(std::to_string(group.ID) + ":" + group.Name + ":" + std::to_string(group.ParentID));
    }
    const std::vector<std::string> expected = {
        "1:Clínica São Lucas:0",  "2:Recepção:1",         "3:Consultórios:1",
        "4:Escola Água Viva:0",   "5:Laboratório de Informática:4", "6:Secretaria:4",
        "7:Escritório Araújo & Irmãos:0", "8:Financeiro:7", "9:Diretoria:7", "10:Manutenção:0"};
    EXPECT_EQ(seen, expected);

    Settings unreachable = settings;
    unreachable.apiBaseURL = "https://127.0.0.1:1";
    const GroupsResult failed = App(unreachable, {}).FetchGroups();
    EXPECT_TRUE(failed.error);
    EXPECT_NE(failed.error.text(), "");
}

// Parsing needs no server, so this is a plain TEST. Unlike the login answer, text after the first
// JSON value is refused here.
TEST(GroupList, OnlyAnArrayOfGroupsOrNullIsAccepted) {
    struct Case {
        std::string body;
        bool ok;
        // No value and 0 are different outcomes: "null" is accepted but yields no list, while "[]"
        // yields an empty one.
        std::optional<std::size_t> count;  // no value: no list
    };
    // IDs must be whole numbers that fit a signed 64-bit integer: 9223372036854775807 is accepted
    // and one more is refused. Unknown members such as color are ignored, and a null entry still
    // counts, which makes the first long row three groups. One bad entry refuses the whole list.
    const Case cases[] = {
        {"null", true, std::nullopt},
        {" null \n", true, std::nullopt},
        {"[]", true, 0},
        {R"([{"id":1,"name":"Recepção","parent_id":null,"color":"#fff"},{"id":2,"name":"A"},null])", true, 3},
        {R"([{"id":9223372036854775807,"parent_id":-1}])", true, 1},
        {"{}", false, std::nullopt},
        {R"({"error":"Unauthorized"})", false, std::nullopt},
        {"[] []", false, std::nullopt},
        {"[]x", false, std::nullopt},
        {"", false, std::nullopt},
        {"\"groups\"", false, std::nullopt},
        {R"([{"id":"1"}])", false, std::nullopt},
        {R"([{"id":1.5}])", false, std::nullopt},
        {R"([{"id":1,"parent_id":"0"}])", false, std::nullopt},
        {R"([{"id":9223372036854775808}])", false, std::nullopt},
        {R"([{"id":1,"name":7}])", false, std::nullopt},
        {R"([1,2])", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const GroupListing listing = readGroupList(c.body);
        EXPECT_EQ(!listing.error, c.ok) << listing.error.text();
        if (!c.ok) {
            EXPECT_NE(listing.error.text(), "");
        }
        EXPECT_EQ(listing.groups.has_value(), c.count.has_value());
        if (listing.groups.has_value() && c.count.has_value()) {
            EXPECT_EQ(listing.groups->size(), *c.count);
        }
    }
    // A null parent becomes 0 and a missing name becomes empty text, so the rest of the program
    // sees no special value for either.
    const GroupListing one = readGroupList(R"([{"id":5,"name":"Laboratório","parent_id":null,"x":1},{"id":6}])");
    ASSERT_TRUE(one.groups.has_value());
    EXPECT_EQ((*one.groups)[0].ID, 5);
    EXPECT_EQ((*one.groups)[0].Name, "Laboratório");
    EXPECT_EQ((*one.groups)[0].ParentID, 0);
    EXPECT_EQ((*one.groups)[1].Name, "");
}

}  // namespace
}  // namespace quorvane
