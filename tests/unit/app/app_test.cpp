#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "process.h"
#include "quorvane/install_steps.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

Settings testSettings(const std::string& binaryPath) {
    Settings settings;
    settings.appVersion = "2.0.2";
    settings.rdBinaryPath = binaryPath;
    settings.installerLogPath = "/tmp/quorvane_installer.log";
    return settings;
}

TEST(App, GetVersionIsTheBareVersionText) {
    App app(testSettings("/nonexistent"), {});
    EXPECT_EQ(app.GetVersion(), "2.0.2");
}

TEST(App, CheckExistingFollowsLinksAndAcceptsAnything) {
    testing::TempDir temp;
    const std::string dir = temp.path();
    const std::string file = dir + "/file", folder = dir + "/folder";
    const std::string goodLink = dir + "/good-link", deadLink = dir + "/dead-link";
    { std::ofstream(file) << "client"; }
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(file.c_str(), goodLink.c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/nothing").c_str(), deadLink.c_str()), 0);

    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {dir + "/missing", false}, {deadLink, false}, {file, true},
        {folder, true},            {goodLink, true},  {file + "/below-a-file", false},
    };
    for (const auto& c : cases) EXPECT_EQ(App(testSettings(c.path), {}).CheckExisting(), c.expected) << c.path;
}

TEST(App, ImageIsTheGivenSpanNotACopy) {
    static const unsigned char image[] = {1, 2, 3, 4};
    App app(testSettings("/nonexistent"), image);
    EXPECT_EQ(app.dmgBytes().data(), image);
    EXPECT_EQ(app.dmgBytes().size(), 4u);
}

TEST(App, CredentialsStartEmptyAndAreReplacedAsOnePair) {
    App app(testSettings("/nonexistent"), {});
    EXPECT_EQ(app.credentials().token, "");
    EXPECT_EQ(app.credentials().loginUser, "");

    // Readers racing with writers only ever see a pair that was written.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                Credentials seen = app.credentials();
                if (seen.token != "" && seen.token != "token-of-" + seen.loginUser) ++torn;
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        std::string user = "user" + std::to_string(i % 7);
        app.replaceCredentials({"token-of-" + user, user});
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(App, EventsBeforeStartupAreDroppedAndAfterItReachTheShell) {
    App app(testSettings("/nonexistent"), {});
    app.sendEvent(install_steps::event, {{"step", 1}});  // no handle yet: nothing happens
    std::vector<std::string> seen;
    app.onStartup([&](const std::string& name, const nlohmann::ordered_json& payload) {
        seen.push_back(name + " " + payload.dump());
    });
    app.sendEvent(install_steps::event, {{"step", 2}});
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(install_steps::event) + R"( {"step":2})"}));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Mac of the given version: its tools at their macOS paths beneath a
// folder that stands for the file system's root; sw_vers prints the version.
// Each tool an installation or a restart may start notes that it ran. The
// same names first on PATH are never run.
class FakeMac {
public:
    explicit FakeMac(const std::string& version) {
        tool("usr/bin/sw_vers", "echo '" + version + "'");
        for (const char* path : {"usr/bin/osascript", "usr/bin/stat", "bin/launchctl", "usr/bin/open"}) tool(path, "");
        const std::string planted = temp_.path() + "/planted";
        ::mkdir(planted.c_str(), 0755);
        for (const char* name : {"sw_vers", "osascript", "stat", "launchctl", "open"}) {
            const std::string path = planted + "/" + name;
            std::ofstream(path) << "#!/bin/sh\necho \"planted $0 $*\" >> '" << ranPath() << "'\n";
            ::chmod(path.c_str(), 0755);
        }
        if (const char* path = std::getenv("PATH")) oldPath_ = path;
        ::setenv("PATH", (planted + ":" + oldPath_).c_str(), 1);
        setProgramRootForTests(temp_.path());
    }
    ~FakeMac() {
        setProgramRootForTests("");
        ::setenv("PATH", oldPath_.c_str(), 1);
    }
    FakeMac(const FakeMac&) = delete;
    FakeMac& operator=(const FakeMac&) = delete;

    std::string ranPath() const { return temp_.path() + "/ran"; }
    std::string logPath() const { return temp_.path() + "/installer.log"; }

    // The tool at PATH (beneath the root) notes its name and arguments, then runs `then`.
    void tool(const std::string& path, const std::string& then) {
        const std::string full = temp_.path() + "/" + path;
        for (std::size_t slash = full.find('/', temp_.path().size() + 1); slash != std::string::npos;
             slash = full.find('/', slash + 1)) {
            ::mkdir(full.substr(0, slash).c_str(), 0755);
        }
        std::ofstream(full) << "#!/bin/sh\necho \"${0##*/} $*\" >> '" << ranPath() << "'\n" << then << "\n";
        ::chmod(full.c_str(), 0755);
    }

private:
    testing::TempDir temp_;
    std::string oldPath_;
};

TEST(App, AMacOlderThanTheCarriedClientNeedsIsRefusedBeforeAnythingRuns) {
    FakeMac mac("10.13.6");
    Settings settings = testSettings("/nonexistent");
    settings.installerLogPath = mac.logPath();
    settings.clientRelease = "1.4.9";
    settings.clientMinimumMacos = "10.14";
    App app(settings, {});
    const std::string message = "Este Mac tem o macOS 10.13.6, e o RustDesk 1.4.9 precisa do macOS 10.14 ou mais "
                                "recente. Atualize o macOS antes de instalar.";

    const SystemSupport support = app.SystemCheck();
    EXPECT_FALSE(support.supported);
    EXPECT_EQ(support.macosVersion, "10.13.6");
    EXPECT_EQ(support.clientRelease, "1.4.9");
    EXPECT_EQ(support.minimumMacos, "10.14");
    EXPECT_EQ(support.message, message);

    const InstallResult result = app.StartInstall("mac-01", 7, "Loja", "");
    EXPECT_EQ(toJson(result).dump(), R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Sistema",)"
                                     R"("passed":false,"detail":")" + message + R"("}],"log_path":")" +
                                         mac.logPath() + "\"}");
    EXPECT_TRUE(std::regex_match(readFile(mac.logPath()),
                                 std::regex(R"(\[[-0-9: ]+\] \[host\] StartInstall recusado: )" + message + "\n")))
        << readFile(mac.logPath());
    // sw_vers only: no administrator prompt, no other tool.
    EXPECT_EQ(readFile(mac.ranPath()), "sw_vers -productVersion\nsw_vers -productVersion\n");
    EXPECT_FALSE(app.installing());
}

TEST(App, AMacTheCarriedClientRunsOnIsSupported) {
    for (const char* version : {"10.14", "10.14.6", "15.1"}) {
        FakeMac mac(version);
        Settings settings = testSettings("/nonexistent");
        settings.clientRelease = "1.4.9";
        settings.clientMinimumMacos = "10.14";
        const SystemSupport support = App(settings, {}).SystemCheck();
        EXPECT_TRUE(support.supported) << version;
        EXPECT_EQ(support.macosVersion, version);
        EXPECT_EQ(support.message, "");
    }
}

TEST(App, RestartClientRestartsTheAgentOfItsOwnSessionFromItsOwnProcess) {
    FakeMac mac("14.5");
    Settings settings = testSettings("/nonexistent");
    settings.installerLogPath = mac.logPath();
    const App app(settings, {});
    // Another account holds the console (fast user switching): the
    // installer's own session is the one restarted.
    mac.tool("usr/bin/stat", "echo 502");
    mac.tool("bin/launchctl", "[ \"$1\" = manageruid ] && echo 501; exit 0");
    EXPECT_FALSE(app.RestartClient());
    EXPECT_EQ(readFile(mac.ranPath()), "launchctl manageruid\nlaunchctl kickstart -k gui/501/com.carriez.RustDesk_server\n");

    // launchctl's own words, from its error output, name what failed.
    mac.tool("bin/launchctl", "[ \"$1\" = manageruid ] && { echo 501; exit 0; }; "
                              "echo 'Could not find service \"com.carriez.RustDesk_server\" in domain for user gui: 501' >&2; "
                              "exit 113");
    EXPECT_EQ(app.RestartClient().text(),
              "não foi possível reiniciar o RustDesk: o serviço do RustDesk não está carregado nesta sessão (Could not "
              "find service \"com.carriez.RustDesk_server\" in domain for user gui: 501)");
    const std::string log = readFile(mac.logPath());
    EXPECT_NE(log.find("RestartClient: RustDesk reiniciado para o usuário 501\n"), std::string::npos) << log;
    EXPECT_NE(log.find("RestartClient falhou: não foi possível reiniciar o RustDesk: o serviço"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvane
