#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <httplib.h>

#include "catalogue_test_support.h"
#include "login.h"
#include "requests.h"
#include "totp.h"

extern char** environ;

namespace quorvane {
namespace {

using nlohmann::json;

TEST(Totp, MatchesTheReferenceVectors) {
    const auto key = standin::decodeBase32("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(std::string(key->begin(), key->end()), "12345678901234567890");
    const std::pair<std::int64_t, const char*> vectors[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& [time, code] : vectors) EXPECT_EQ(standin::totpCode(*key, time), code) << time;

    const std::int64_t now = 1111111111;
    EXPECT_TRUE(standin::totpAccepts(*key, standin::totpCode(*key, now - 30), now));
    EXPECT_TRUE(standin::totpAccepts(*key, standin::totpCode(*key, now + 30), now));
    EXPECT_FALSE(standin::totpAccepts(*key, standin::totpCode(*key, now - 90), now));
    EXPECT_FALSE(standin::decodeBase32("not base32!").has_value());
    EXPECT_EQ(standin::decodeBase32("mzxw6===").value_or(std::vector<unsigned char>{}),
              (std::vector<unsigned char>{'f', 'o', 'o'}));
}

// The stand-in program, started as the end-to-end tests and the demo start it.
class StandInProgram : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }

    void start() {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        char program[] = STANDIN_PROGRAM;
        char* argv[] = {program, nullptr};
        ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out = pipeFds[0];

        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{out, POLLIN, 0};
            if (::poll(&wait, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_NE(text.find("ready\n"), std::string::npos) << text;
        std::size_t begin = 0;
        for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = text.substr(begin, end - begin);
            const auto equals = line.find('=');
            if (equals != std::string::npos) printed[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }

    json control(const std::string& method, const std::string& path, const std::string& body = "") {
        httplib::Client client(printed["control_url"]);
        auto answer = method == "GET"    ? client.Get(path)
                      : method == "POST" ? client.Post(path, body, "application/json")
                                         : client.Delete(path);
        if (!answer || answer->status != 200) return json();
        return json::parse(answer->body, nullptr, false);
    }

    pid_t pid = -1;
    int out = -1;
    std::map<std::string, std::string> printed;
};

TEST_F(StandInProgram, HelpDescribesHowToUseIt) {
    FILE* help = ::popen((std::string(STANDIN_PROGRAM) + " --help").c_str(), "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, n);
    EXPECT_EQ(::pclose(help), 0);
    for (const char* part : {"--fixture", "--port", "--cert-dir", "ca_file=", "/control/faults", "/control/requests"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

TEST_F(StandInProgram, ServesTheCatalogueAndItsControlInterfaceUntilStopped) {
    start();
    Settings settings;
    settings.buildDate = "202606191452";
    settings.apiBaseURL = printed["url"];
    settings.caFile = printed["ca_file"];
    ASSERT_EQ(settings.apiBaseURL.rfind("https://127.0.0.1:", 0), 0u) << settings.apiBaseURL;
    struct stat info {};
    ASSERT_EQ(::stat(settings.caFile.c_str(), &info), 0);

    const LoginExchange login = apiLogin(settings, "tecnico.campo", "Campo#2026", "");
    ASSERT_EQ(login.error.text(), "");
    ASSERT_NE(login.token, "");

    const json fault = {{"path", "/api/groups"}, {"status", 503}, {"body", "em manutenção"}, {"times", 1}};
    ASSERT_TRUE(control("POST", "/control/faults", fault.dump()).is_object());
    const ApiGetResult broken = apiGet(settings, login.token, "/api/groups");
    EXPECT_EQ(broken.status, 503);
    EXPECT_EQ(broken.body, "em manutenção");
    EXPECT_EQ(apiGet(settings, login.token, "/api/groups").status, 200);

    const json received = control("GET", "/control/requests");
    ASSERT_TRUE(received.is_array());
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1]["method"], "POST");
    EXPECT_EQ(received[1]["path"], "/api/login");
    EXPECT_EQ(received[1]["body"], R"({"password":"Campo#2026","username":"tecnico.campo"})");
    EXPECT_NE(received[1]["headers"].dump().find(R"(["X-Installer-OS","mac"])"), std::string::npos);
    EXPECT_EQ(control("GET", "/control/connections"), (json{{"accepted", 1}}));

    const std::string code = control("GET", "/control/totp/ana.ribeiro").value("code", "");
    ASSERT_EQ(code.size(), 6u);
    EXPECT_NE(apiLogin(settings, "ana.ribeiro", "Suporte!42", code).token, "");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(::stat(settings.caFile.c_str(), &info), 0);  // its temporary certificate is gone
}

}  // namespace
}  // namespace quorvane
