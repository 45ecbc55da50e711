// Rendering of the elevated script, and its option and password checks run by
// real bash against small fixture files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "install_script.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

Settings testSettings() {
    Settings s;
    s.rdServerHost = "rd.example.net";
    s.rdServerKey = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk=";
    s.apiBaseURL = "https://catalogo.example.net";
    s.rdBinaryPath = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
    s.clientTeamId = "QVSIMTEAM1";
    return s;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A temporary folder into which a test writes fixture files.
struct TempDir {
    testing::TempDir folder;
    const std::string path = folder.path();
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = path + "/" + name;
        std::system(("mkdir -p \"$(dirname '" + file + "')\"").c_str());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// Runs bash on a script file; gives its standard output and exit status.
std::pair<std::string, int> runBash(const std::string& scriptPath) {
    FILE* pipe = popen(("bash '" + scriptPath + "' 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(InstallScript, HeaderHoldsTheElevenValuesInOrderThenTheBodyUnchanged) {
    const std::string digest(64, 'd');
    const std::string script = installScript(
        testSettings(),
        ScriptPlace{"/private/var/run/quorvane.0123456789abcdef", "/u/T/quorvane.Ab12Cd/client.dmg", digest, "31337",
                    "4242"},
        "Pw123");
    const std::vector<std::string> got = lines(script);
    const std::vector<std::string> expectedHead = {
        "#!/bin/bash -p",
        "# Quorvane installer — elevated step (runs as root via osascript).",
        "# Não usa 'set -e' — cada falha é reportada individualmente.",
        "",
        "ROOT_DIR='/private/var/run/quorvane.0123456789abcdef'",
        "IMAGE_SOURCE='/u/T/quorvane.Ab12Cd/client.dmg'",
        "IMAGE_SHA256='" + digest + "'",
        "IMAGE_SIZE='31337'",
        "INSTALLER_PID='4242'",
        "RD_SERVER='rd.example.net'",
        "RD_KEY='QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk='",
        "API_BASE='https://catalogo.example.net'",
        "MACHINE_PASS='Pw123'",
        "RD_BIN='/Applications/RustDesk.app/Contents/MacOS/RustDesk'",
        "CLIENT_TEAM_ID='QVSIMTEAM1'",
        "",
    };
    ASSERT_GT(got.size(), expectedHead.size());
    for (std::size_t i = 0; i < expectedHead.size(); ++i) EXPECT_EQ(got[i], expectedHead[i]) << "line " << i + 1;

    // After the header, the rendered text is the template's body byte for byte.
    const std::vector<std::string> templ = lines(installScriptTemplate());
    ASSERT_EQ(got.size(), templ.size());
    for (std::size_t i = expectedHead.size(); i < got.size(); ++i) EXPECT_EQ(got[i], templ[i]) << "line " << i + 1;
    EXPECT_TRUE(script.ends_with("\nexit 0\n"));
    EXPECT_EQ(script.find("MACHINE_PASS='Pw123'"), script.rfind("Pw123") - 14) << "the password appears once";
}

TEST(InstallScript, QuotingWrapsEachValueAsOneLiteralWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"$HOME `id` \\ \"x\"", "'$HOME `id` \\ \"x\"'"},
    };
    for (const auto& [value, quoted] : cases) EXPECT_EQ(shellQuote(value), quoted) << value;
}

TEST(InstallScript, AnotherTemplateRendersAsTheBuiltInOneOrIsRefusedWithoutItsHeader) {
    const ScriptPlace place{"/private/var/run/quorvane.0123456789abcdef", "/u/client.dmg", std::string(64, 'a')};
    std::string script;
    ASSERT_FALSE(renderInstallScript(installScriptTemplate(), testSettings(), place, "pw", script));
    EXPECT_EQ(script, installScript(testSettings(), place, "pw"));

    std::string text = installScriptTemplate();
    text.erase(text.find("\nRD_KEY=''"), std::string("\nRD_KEY=''").size());
    const Error error = renderInstallScript(text, testSettings(), place, "pw", script);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.text(), "the template has no line RD_KEY=''");
}

TEST(InstallScript, BashReadsEveryValueExactlyAsGiven) {
    Settings s = testSettings();
    s.rdServerHost = "host'; touch /tmp/pwned; '";
    s.rdServerKey = "K'ey==";
    s.apiBaseURL = "https://x/$(id)`id`";
    s.rdBinaryPath = "/Applications/Ação.app/\\n'";
    s.clientTeamId = "T'EAM $x";
    const std::vector<std::string> values = {
        "/private/var/run/quorvane.it's", "/tmp/it's here/i.dmg", "d'$x\"", "9'9", "1'2", s.rdServerHost, s.rdServerKey,
        s.apiBaseURL, "p'a\"s$s\nline two", s.rdBinaryPath, s.clientTeamId};
    const std::string script = installScript(s, ScriptPlace{values[0], values[1], values[2], values[3], values[4]}, values[8]);

    // The header alone, then each variable printed back NUL-separated.
    const std::size_t bodyAt = script.find("\n\n", script.find("CLIENT_TEAM_ID="));
    ASSERT_NE(bodyAt, std::string::npos);
    TempDir dir;
    const std::string probe = dir.write(
        "probe.sh", script.substr(0, bodyAt + 1) +
                        "printf '%s\\0' \"$ROOT_DIR\" \"$IMAGE_SOURCE\" \"$IMAGE_SHA256\" \"$IMAGE_SIZE\" \"$INSTALLER_PID\" \"$RD_SERVER\" \"$RD_KEY\" "
                        "\"$API_BASE\" \"$MACHINE_PASS\" \"$RD_BIN\" \"$CLIENT_TEAM_ID\"\n");
    const auto [output, status] = runBash(probe);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        got.push_back(output.substr(start, end - start));
    EXPECT_EQ(got, values);
}

// The command the administrator statement runs, run for real by /bin/sh (as
// root, as osascript runs it) on a root folder in a temporary folder.
class ElevatedCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the command makes root's folder: needs root";
        // The installer's copy, in a folder with a quote and a blank in its name.
        ASSERT_EQ(::mkdir((dir_.path + "/private it's").c_str(), 0700), 0);
        script_ = dir_.path + "/private it's/install.sh";
        std::ofstream(script_) << "printf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\nexit 7\n";
    }
    // Runs the command; gives its error output and exit status.
    std::pair<std::string, int> run(const std::string& digest) {
        const std::string command = elevatedCommand(root_, script_, digest);
        return runBash(dir_.write("command.sh", "exec /bin/sh -c " + shellQuote(command) + " 2>&1\n"));
    }
    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & (S_IFMT | 07777)) : 0;
    }
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string digestOfScript() const {
        return runBash(dir_.write("digest.sh", "/usr/bin/shasum -a 256 < " + shellQuote(script_) +
                                                   " | /usr/bin/cut -d' ' -f1 | tr -d '\\n'\n"))
            .first;
    }

    TempDir dir_;
    const std::string root_ = dir_.path + "/run/quorvane.0123456789abcdef \"x\"";
    std::string script_;
};

TEST_F(ElevatedCommand, MakesRootsFolderCopiesTheScriptAndRunsTheCopy) {
    ASSERT_EQ(::mkdir((dir_.path + "/run").c_str(), 0755), 0);
    const std::string digest = digestOfScript();
    ASSERT_EQ(digest.size(), 64u);
    const mode_t previous = ::umask(0);
    const auto [output, status] = run(digest);
    ::umask(previous);
    EXPECT_EQ(status, 7) << output;
    EXPECT_EQ(modeOf(root_), S_IFDIR | 0755u);
    const std::string copy = root_ + "/install.sh";
    EXPECT_EQ(modeOf(copy), S_IFREG | 0600u);
    EXPECT_EQ(readText(root_ + "/ran"), copy) << "root's copy is what runs";
    EXPECT_NE(::access(script_.c_str(), F_OK), 0) << "the user's copy holds the password and goes";
}

TEST_F(ElevatedCommand, RefusesAScriptChangedAfterItsDigestWasTaken) {
    ASSERT_EQ(::mkdir((dir_.path + "/run").c_str(), 0755), 0);
    const std::string digest = digestOfScript();
    std::ofstream(script_, std::ios::app) << "touch /tmp/changed\n";
    const auto [output, status] = run(digest);
    EXPECT_EQ(status, 91);
    EXPECT_EQ(output, "quorvane: script altered\n");
    EXPECT_EQ(modeOf(root_ + "/install.sh"), 0u) << "root's copy goes";
    EXPECT_EQ(modeOf(root_), 0u) << "and so does root's folder";
    EXPECT_NE(::access(script_.c_str(), F_OK), 0);
}

TEST_F(ElevatedCommand, RefusesAFolderThatExists) {
    ASSERT_EQ(::mkdir((dir_.path + "/run").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root_.c_str(), 0777), 0);
    std::ofstream(root_ + "/install.sh") << "echo planted\n";
    const auto [output, status] = run(digestOfScript());
    EXPECT_EQ(status, 90);
    EXPECT_TRUE(output.ends_with("quorvane: root folder exists\n")) << output;
    EXPECT_EQ(readText(root_ + "/install.sh"), "echo planted\n");
    EXPECT_EQ(modeOf(root_ + "/ran"), 0u);
}

// The template's function definitions, run against fixture files: everything
// from the first option-file lookup up to step 1.
class ScriptChecks : public ::testing::Test {
protected:
    TempDir home;
    std::string prefs = "Library/Preferences/com.carriez.RustDesk/";
    std::string support = "Library/Application Support/RustDesk/config/";

    int run(const std::string& call) {
        const std::string& text = installScriptTemplate();
        const std::size_t from = text.find("find_options_toml() {");
        const std::size_t to = text.find("# Step 1:");
        const std::string script = "USER_HOME='" + home.path + "'\n" + text.substr(from, to - from) + call + "\n";
        TempDir dir;
        return runBash(dir.write("check.sh", script)).second;
    }
};

TEST_F(ScriptChecks, VerifyOptionMatchesKeyAndValueAsFixedStringsOnOneLine) {
    struct Case {
        std::string file;
        std::string call;
        int status;
    };
    const std::vector<Case> cases = {
        {"rendezvous-server = 'h.net'\n", "verify_option custom-rendezvous-server h.net", 0},
        {"custom-rendezvous-server = 'h.net'\n", "verify_option custom-rendezvous-server h.net", 0},
        {"relay-server = 'h.net'\n", "verify_option custom-rendezvous-server h.net", 1},
        {"relay-server = 'h.net'\n", "verify_option relay-server h.net", 0},
        {"key = 'abc='\n", "verify_option key abc=", 0},
        {"key = 'other'\nx = 'abc='\n", "verify_option key abc=", 1},
        {"api-server = 'https://hxnet'\n", "verify_option api-server https://h.net", 1},
        {"approve-mode = 'password'\n", "verify_option approve-mode -password", 1},
    };
    for (const Case& c : cases) {
        home.write(prefs + "RustDesk2.toml", c.file);
        EXPECT_EQ(run(c.call), c.status) << c.call << " on " << c.file;
    }
}

TEST_F(ScriptChecks, OptionsFileIsFoundInEitherFolderOrNotAtAll) {
    EXPECT_EQ(run("verify_option key v1"), 1);
    EXPECT_EQ(run("find_options_toml"), 1);
    home.write(support + "RustDesk2.toml", "key = 'v1'\n");
    EXPECT_EQ(run("verify_option key v1"), 0);
    // The first folder wins once it holds the file.
    home.write(prefs + "RustDesk2.toml", "key = 'v2'\n");
    EXPECT_EQ(run("verify_option key v1"), 1);
    EXPECT_EQ(run("verify_option key v2"), 0);
}

TEST_F(ScriptChecks, VerifyPasswordNeedsTheExactKeyAndANonEmptyValue) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"password = 'hash'\n", 0},
        {"  password=abc\n", 0},
        {"salt = 'x'\npassword = ''\n", 1},  // what the client writes while no password is set
        {"password = ''  \n", 1},
        {"password = \"\" \r\n", 1},
        {"password = \"\"\n", 1},
        {"password = \n", 1},
        {"password\n", 1},
        {"passwordX = 'abc'\n", 1},
        {"Password = 'abc'\n", 1},
        {"salt = 'x'\n", 1},
    };
    EXPECT_EQ(run("verify_password"), 1) << "no password file";
    for (const auto& [file, status] : cases) {
        home.write(prefs + "RustDesk.toml", file);
        EXPECT_EQ(run("verify_password"), status) << file;
    }
}

}  // namespace
}  // namespace quorvane
