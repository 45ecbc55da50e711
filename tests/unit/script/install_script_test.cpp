// Rendering of the elevated script, and its option and password checks run by
// real bash against small fixture files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install_script.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

Settings testSettings() {
    Settings s;
    s.installerLogPath = "/tmp/quorvane_installer.log";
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
    const std::string script =
        installScript(testSettings(), "/tmp/i.dmg", "/tmp/p.log", "/tmp/r.txt", "/tmp/m", "Pw123");
    const std::vector<std::string> got = lines(script);
    const std::vector<std::string> expectedHead = {
        "#!/bin/bash -p",
        "# Quorvane installer — elevated step (runs as root via osascript).",
        "# Não usa 'set -e' — cada falha é reportada individualmente.",
        "",
        "LOG_FILE='/tmp/quorvane_installer.log'",
        "DMG_PATH='/tmp/i.dmg'",
        "RD_SERVER='rd.example.net'",
        "RD_KEY='QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk='",
        "API_BASE='https://catalogo.example.net'",
        "MACHINE_PASS='Pw123'",
        "PROGRESS_FILE='/tmp/p.log'",
        "RDID_FILE='/tmp/r.txt'",
        "MOUNT_POINT='/tmp/m'",
        "RD_BIN='/Applications/RustDesk.app/Contents/MacOS/RustDesk'",
        "CLIENT_TEAM_ID='QVSIMTEAM1'",
        "",
    };
    ASSERT_GT(got.size(), expectedHead.size());
    for (std::size_t i = 0; i < expectedHead.size(); ++i) EXPECT_EQ(got[i], expectedHead[i]) << "line " << i + 1;

    // From line 17 on, the rendered text is the template's body byte for byte.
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

TEST(InstallScript, BashReadsEveryValueExactlyAsGiven) {
    Settings s = testSettings();
    s.installerLogPath = "/tmp/a'b/log";
    s.rdServerHost = "host'; touch /tmp/pwned; '";
    s.rdServerKey = "K'ey==";
    s.apiBaseURL = "https://x/$(id)`id`";
    s.rdBinaryPath = "/Applications/Ação.app/\\n'";
    s.clientTeamId = "T'EAM $x";
    const std::vector<std::string> values = {
        s.installerLogPath, "/tmp/it's here/i.dmg", s.rdServerHost, s.rdServerKey, s.apiBaseURL,
        "p'a\"s$s\nline two", "/tmp/p''.log", "/tmp/r\\.txt", "/tmp/m !*?", s.rdBinaryPath, s.clientTeamId};
    const std::string script = installScript(s, values[1], values[6], values[7], values[8], values[5]);

    // The header alone, then each variable printed back NUL-separated.
    const std::size_t bodyAt = script.find("\n\n", script.find("CLIENT_TEAM_ID="));
    ASSERT_NE(bodyAt, std::string::npos);
    TempDir dir;
    const std::string probe = dir.write(
        "probe.sh", script.substr(0, bodyAt + 1) +
                        "printf '%s\\0' \"$LOG_FILE\" \"$DMG_PATH\" \"$RD_SERVER\" \"$RD_KEY\" \"$API_BASE\" "
                        "\"$MACHINE_PASS\" \"$PROGRESS_FILE\" \"$RDID_FILE\" \"$MOUNT_POINT\" \"$RD_BIN\" \"$CLIENT_TEAM_ID\"\n");
    const auto [output, status] = runBash(probe);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        got.push_back(output.substr(start, end - start));
    EXPECT_EQ(got, values);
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
