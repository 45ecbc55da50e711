#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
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
    app.emit("install:step", {{"step", 1}});  // no handle yet: nothing happens
    std::vector<std::string> seen;
    app.onStartup([&](const std::string& name, const nlohmann::ordered_json& payload) {
        seen.push_back(name + " " + payload.dump());
    });
    app.emit("install:step", {{"step", 2}});
    EXPECT_EQ(seen, (std::vector<std::string>{R"(install:step {"step":2})"}));
}

}  // namespace
}  // namespace quorvane
