#include "client_config.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "process.h"
#include "test_support.h"

namespace quorvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Stand-ins for /usr/bin/stat and /usr/bin/dscl beneath a folder that
// stands for the file system's root while the test runs, so the real tools
// of this machine are never reached, and a tool asked for by any other path
// is not found. The stand-ins use shell built-ins only.
class StandIns {
public:
    StandIns() { setProgramRootForTests(dir_.path()); }
    ~StandIns() { setProgramRootForTests(""); }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // `output` printed as is, then `status`; each run also leaves its
    // arguments, one per line, in a file named after the tool.
    void add(const std::string& tool, const std::string& output, int status = 0) {
        const std::string log = dir_ / (tool + ".args");
        const std::string path = dir_ / ("usr/bin/" + tool);
        writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                            "'\nprintf '%s' '" + output + "'\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // The arguments of the last run, or no value when it never ran.
    std::optional<std::string> arguments(const std::string& tool) const {
        std::ifstream in(dir_ / (tool + ".args"));
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    TempDir dir_;
};

TEST(ConsoleUser, FromStatElseUserButNeverRoot) {
    struct Case {
        std::optional<std::string> statOutput;  // no value: no stat at all
        int statStatus;
        std::optional<std::string> user;        // no value: USER unset
        const char* expected;
    };
    const Case cases[] = {
        {"  alice \n", 0, "bob", "alice"},
        {"root\n", 0, "bob", "bob"},
        {"root\n", 0, "root", ""},
        {" \n", 0, "carol", "carol"},
        {"dave\n", 1, "erin", "erin"},
        {std::nullopt, 0, "frank", "frank"},
        {std::nullopt, 0, std::nullopt, ""},
        {std::nullopt, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statOutput.has_value() ? *c.statOutput : "(no stat)");
        SCOPED_TRACE(c.user.has_value() ? *c.user : "(USER unset)");
        StandIns tools;
        if (c.statOutput) tools.add("stat", *c.statOutput, c.statStatus);
        ScopedEnv user("USER", c.user);
        EXPECT_EQ(getConsoleUser(), c.expected);
        if (c.statOutput) {
            EXPECT_EQ(tools.arguments("stat"), "-f%Su\n/dev/console\n");
        }
    }
}

TEST(UserHome, FromDirectoryServiceElseUsersFolder) {
    struct Case {
        std::optional<std::string> dsclOutput;  // no value: no dscl at all
        int dsclStatus;
        const char* expected;
    };
    const Case cases[] = {
        {"NFSHomeDirectory: /Volumes/Data/alice\n", 0, "/Volumes/Data/alice"},
        {"NFSHomeDirectory:\n /Volumes/Home Folders/alice\n", 0, "/Volumes/Home Folders/alice"},
        {"NFSHomeDirectory: /odd:path\n", 0, "/odd:path"},
        {"NFSHomeDirectory:\n", 0, "/Users/alice"},
        {"no attribute here\n", 0, "/Users/alice"},
        {"", 0, "/Users/alice"},
        {"NFSHomeDirectory: /Volumes/Data/alice\n", 56, "/Users/alice"},
        {std::nullopt, 0, "/Users/alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsclOutput.has_value() ? *c.dsclOutput : "(no dscl)");
        StandIns tools;
        if (c.dsclOutput) tools.add("dscl", *c.dsclOutput, c.dsclStatus);
        EXPECT_EQ(getUserHome("alice"), c.expected);
        if (c.dsclOutput) {
            EXPECT_EQ(tools.arguments("dscl"), ".\n-read\n/Users/alice\nNFSHomeDirectory\n");
        }
    }
}

TEST(UserHome, EmptyNameRunsNothing) {
    StandIns tools;
    tools.add("dscl", "NFSHomeDirectory: /x\n");
    EXPECT_EQ(getUserHome(""), "");
    EXPECT_FALSE(tools.arguments("dscl").has_value());
}

TEST(CandidateHomes, ConsoleHomeThenHomeThenRootsHomeWithoutRepeats) {
    struct Case {
        const char* consoleUser;              // printed by stat; "root" means none
        std::optional<std::string> home;      // HOME; no value: unset
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"alice", "/Users/alice", {"/Users/alice", "/var/root"}},
        {"alice", "/Users/alice/", {"/Users/alice", "/Users/alice/", "/var/root"}},
        {"alice", "/var/root", {"/Users/alice", "/var/root"}},
        {"alice", "/Users/bob", {"/Users/alice", "/Users/bob", "/var/root"}},
        {"alice", "", {"/Users/alice", "/var/root"}},
        {"root", "/var/root", {"/var/root"}},
        {"root", std::nullopt, {"/var/root"}},
        {"root", "/Users/tech", {"/Users/tech", "/var/root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.consoleUser) + " HOME=" + (c.home.has_value() ? *c.home : "(unset)"));
        StandIns tools;
        tools.add("stat", std::string(c.consoleUser) + "\n");
        tools.add("dscl", std::string("NFSHomeDirectory: /Users/") + c.consoleUser + "\n");
        ScopedEnv user("USER", "root");
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(candidateHomes(), c.expected);
    }
}

TEST(PasswordConfigPaths, TwoCleanedPathsPerCandidateHome) {
    StandIns tools;
    tools.add("stat", "alice\n");
    tools.add("dscl", "NFSHomeDirectory: /Users/alice\n");
    ScopedEnv home("HOME", "/Users/alice/");
    const std::vector<std::string> expected = {
        "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk.toml",
        "/Users/alice/Library/Application Support/RustDesk/config/RustDesk.toml",
        "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk.toml",
        "/Users/alice/Library/Application Support/RustDesk/config/RustDesk.toml",
        "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk.toml",
        "/var/root/Library/Application Support/RustDesk/config/RustDesk.toml",
    };
    EXPECT_EQ(getPasswordConfigPaths(), expected);
}

TEST(PasswordConfigPaths, JoinCleansLexically) {
    struct Case {
        const char* base;
        const char* rest;
        const char* expected;
    };
    const Case cases[] = {
        {"/Users/alice/", "Library/x", "/Users/alice/Library/x"},
        {"/Users//alice/./", "Library/x/", "/Users/alice/Library/x"},
        {"/Users/alice/../bob", "x", "/Users/bob/x"},
        {"/", "../x", "/x"},
        {"home", "../../x", "../x"},
        {"", "x", "x"},
        {"/a", "", "/a"},
        {".", "", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(c.base, c.rest), c.expected) << c.base << " + " << c.rest;
    }
}

// The console user has no stat answer and USER is root, so the only homes
// searched are HOME (a private folder) and /var/root (absent here).
TEST(PasswordCheck, RecognisesOnlyLinesThatSetANonEmptyPassword) {
    struct Case {
        const char* content;
        bool found;
    };
    const Case cases[] = {
        {"password = \"\"\n", false},
        {"password = ''\n", false},
        {"password =\n", false},
        {"password = \t\n", false},
        {"password \"abc\"\n", false},
        {"Password = \"abc\"\n", false},
        {"passwor = \"abc\"\n", false},
        {"salt = \"password=abc\"\n", false},
        {"", false},
        {"password = \"00abc\"\n", true},
        {"   password=\"x\"\n", true},
        {"password = 'x'\n", true},
        {"password=x", true},
        {"password2 = \"x\"\n", true},
        {"salt = \"s\"\r\n\tpassword\t=\t\"hash\"\r\n", true},
        {"password = \"\"\nsalt = \"s\"\npassword = \"later\"\n", true},
    };
    TempDir home;
    StandIns tools;
    ScopedEnv user("USER", "root");
    ScopedEnv homeVariable("HOME", home.path());
    const std::string file = home / "Library/Preferences/com.carriez.RustDesk/RustDesk.toml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(file, c.content);
        PasswordCheck check = verifyPasswordSet();
        EXPECT_EQ(check.found, c.found);
        EXPECT_EQ(check.path, c.found ? file : "");
    }
}

TEST(PasswordCheck, LaterFileFoundWhenEarlierOnesHoldNoValue) {
    TempDir console;
    TempDir home;
    StandIns tools;
    tools.add("stat", "alice\n");
    tools.add("dscl", "NFSHomeDirectory: " + console.path() + "\n");
    ScopedEnv homeVariable("HOME", home.path());

    const std::string consolePreferences = console / "Library/Preferences/com.carriez.RustDesk/RustDesk.toml";
    const std::string consoleSupport = console / "Library/Application Support/RustDesk/config/RustDesk.toml";
    const std::string homeSupport = home / "Library/Application Support/RustDesk/config/RustDesk.toml";
    writeFile(consolePreferences, "password = ''\nsalt = \"abc\"\n");
    testing::makeFolders(consoleSupport.substr(0, consoleSupport.rfind('/')));
    ASSERT_EQ(::mkfifo(consoleSupport.c_str(), 0600), 0);  // must be passed over, not waited on
    writeFile(homeSupport, "password = \"hash\"\n");

    PasswordCheck check = verifyPasswordSet();
    EXPECT_TRUE(check.found);
    EXPECT_EQ(check.path, homeSupport);

    writeFile(homeSupport, "password = \"\"\n");
    check = verifyPasswordSet();
    EXPECT_FALSE(check.found);
    EXPECT_EQ(check.path, "");
}

}  // namespace
}  // namespace quorvane
