#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

#include "installer_log.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstallerLog : public ::testing::Test {
protected:
    testing::TempDir temp_;
    const std::string dir_ = temp_.path();
    const std::string log_ = temp_ / "installer.log";
};

// Type and permission bits of what stands at the path, links not followed.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & (S_IFMT | 07777)) : 0;
}

TEST(InstallerLogLine, UsesLocalTimeAndKeepsTheMessageVerbatim) {
    const char* previous = std::getenv("TZ");
    std::string saved = previous ? previous : "";
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
    // 2026-02-03 12:05:07 UTC is 09:05:07 in São Paulo (UTC-3).
    const std::time_t when = 1770120307;
    EXPECT_EQ(formatLogLine(when, "x"), "[2026-02-03 09:05:07] [host] x\n");
    EXPECT_EQ(formatLogLine(when, "100%d %s \\n"), "[2026-02-03 09:05:07] [host] 100%d %s \\n\n");
    EXPECT_EQ(formatLogLine(when, "a\nb"), "[2026-02-03 09:05:07] [host] a\nb\n");
    if (previous) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(InstallerLog, AppendsOneLinePerCallInOrder) {
    { std::ofstream(log_) << "earlier line\n"; }
    logToFile(log_, "first %d");
    logToFile(log_, "second");
    const std::regex expected(
        "earlier line\n"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[host\] first %d)"
        "\n"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[host\] second)"
        "\n");
    std::string text = readFile(log_);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(InstallerLog, AMissingLogIsCreatedPrivateWithItsFolders) {
    const std::string log = installerLogPathUnder(dir_ + "/home");
    EXPECT_EQ(log, dir_ + "/home/Library/Logs/Quorvane/installer.log");
    mode_t previous = ::umask(0);
    appendLogLine(log, "[root] linha");
    ::umask(previous);
    EXPECT_EQ(readFile(log), "[root] linha\n");
    for (const std::string& folder : {dir_ + "/home", dir_ + "/home/Library/Logs/Quorvane"}) {
        EXPECT_EQ(modeOf(folder), S_IFDIR | 0700) << folder;
    }
    EXPECT_EQ(modeOf(log), S_IFREG | 0600);
}

TEST_F(InstallerLog, StartKeepsThePreviousInstallationsLogAndBeginsANewOne) {
    const std::string log = installerLogPathUnder(dir_ + "/home");
    const std::string previous = previousInstallerLogPath(log);
    EXPECT_EQ(previous, dir_ + "/home/Library/Logs/Quorvane/installer.previous.log");
    ASSERT_FALSE(startInstallerLog(log));
    EXPECT_EQ(modeOf(log), S_IFREG | 0600);
    EXPECT_EQ(readFile(log), "");
    EXPECT_NE(::access(previous.c_str(), F_OK), 0) << "no earlier log, no previous one";

    appendLogLine(log, "first run");
    ASSERT_FALSE(startInstallerLog(log));
    EXPECT_EQ(readFile(previous), "first run\n");
    appendLogLine(log, "second run");
    ASSERT_FALSE(startInstallerLog(log));
    EXPECT_EQ(readFile(previous), "second run\n") << "only the one before is kept";
    EXPECT_EQ(readFile(log), "");
}

TEST_F(InstallerLog, StartSaysWhyTheLogCannotBeMade) {
    // A file where its folder should be.
    { std::ofstream(dir_ + "/home") << "x"; }
    const std::string log = installerLogPathUnder(dir_ + "/home");
    const Error error = startInstallerLog(log);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.text(), log + ": Not a directory");
}

// What another program could leave at the log's name: each is written
// neither by the log nor through it, and a new installation moves it aside
// and starts a plain log of its own.
TEST_F(InstallerLog, NothingPlantedAtTheNameIsWrittenAndStartMovesItAside) {
    const std::string target = dir_ + "/target";
    const std::string previous = previousInstallerLogPath(log_);
    struct Case {
        const char* name;
        std::function<void()> plant;
        mode_t type;  // of what stands at the name
    };
    const Case cases[] = {
        {"link to a file", [&] { ASSERT_EQ(::symlink(target.c_str(), log_.c_str()), 0); }, S_IFLNK},
        {"link to nothing", [&] { ASSERT_EQ(::symlink((dir_ + "/absent").c_str(), log_.c_str()), 0); }, S_IFLNK},
        {"second name of a file", [&] { ASSERT_EQ(::link(target.c_str(), log_.c_str()), 0); }, S_IFREG},
        {"file of another account",
         [&] {
             { std::ofstream(log_) << "keep"; }
             ASSERT_EQ(::chown(log_.c_str(), 502, 502), 0);
         },
         S_IFREG},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(log_.c_str(), 0666), 0); }, S_IFIFO},
        {"folder", [&] { ASSERT_EQ(::mkdir(log_.c_str(), 0755), 0); }, S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(target) << "keep"; }
        c.plant();
        // A reader on the FIFO, so that a write could go through.
        const int reader = c.type == S_IFIFO ? ::open(log_.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        logToFile(log_, "x");
        appendLogLine(log_, "y");
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the FIFO";
            ::close(reader);
        }
        EXPECT_EQ(modeOf(log_) & S_IFMT, c.type);
        if (c.type == S_IFREG) {
            EXPECT_EQ(readFile(log_), "keep");
        }
        EXPECT_EQ(readFile(target), "keep");
        EXPECT_NE(::access((dir_ + "/absent").c_str(), F_OK), 0);

        ASSERT_FALSE(startInstallerLog(log_));
        EXPECT_EQ(modeOf(previous) & S_IFMT, c.type) << "moved aside as it is";
        EXPECT_EQ(modeOf(log_), S_IFREG | 0600);
        appendLogLine(log_, "new");
        EXPECT_EQ(readFile(log_), "new\n");
        EXPECT_EQ(readFile(target), "keep");
        std::system(("rm -rf '" + previous + "' '" + log_ + "' '" + target + "'").c_str());
    }
}

TEST_F(InstallerLog, NeverBlocksOnAFifo) {
    ASSERT_EQ(::mkfifo(log_.c_str(), 0666), 0);
    // Without a reader, a blocking open would hang forever.
    logToFile(log_, "x");
    appendLogLine(log_, "y");
    SUCCEED();
}

}  // namespace
}  // namespace quorvane
