#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
    const std::string log_ = temp_ / "quorvane_installer.log";
};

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

TEST_F(InstallerLog, CreatesAMissingFileWithModeLimitedByUmask) {
    mode_t previous = ::umask(022);
    logToFile(log_, "x");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(log_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(InstallerLog, WritesNothingThroughADirectoryOrALink) {
    // A directory at the path: nothing written, nothing thrown.
    ASSERT_EQ(::mkdir(log_.c_str(), 0755), 0);
    logToFile(log_, "x");
    resetInstallerLog(log_);
    struct stat info {};
    ASSERT_EQ(::lstat(log_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    ASSERT_EQ(::rmdir(log_.c_str()), 0);

    // A link to an existing file and a link to nothing: neither the link nor
    // its target is written or created.
    const std::string target = dir_ + "/target";
    { std::ofstream(target) << "keep"; }
    for (const std::string& pointee : {target, dir_ + "/absent"}) {
        ASSERT_EQ(::symlink(pointee.c_str(), log_.c_str()), 0);
        logToFile(log_, "x");
        resetInstallerLog(log_);
        ASSERT_EQ(::lstat(log_.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(::unlink(log_.c_str()), 0);
    }
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_NE(::access((dir_ + "/absent").c_str(), F_OK), 0);
}

TEST_F(InstallerLog, NeverBlocksOnAFifo) {
    ASSERT_EQ(::mkfifo(log_.c_str(), 0666), 0);
    logToFile(log_, "x");  // would hang forever on a blocking open
    resetInstallerLog(log_);
    SUCCEED();
}

TEST_F(InstallerLog, ResetEmptiesTheFileAndSetsMode0666Exactly) {
    { std::ofstream(log_) << "previous installation\n"; }
    ASSERT_EQ(::chmod(log_.c_str(), 0600), 0);
    mode_t previous = ::umask(077);
    resetInstallerLog(log_);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(log_.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);

    ASSERT_EQ(::unlink(log_.c_str()), 0);
    previous = ::umask(077);
    resetInstallerLog(log_);
    ::umask(previous);
    ASSERT_EQ(::stat(log_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

}  // namespace
}  // namespace quorvane
