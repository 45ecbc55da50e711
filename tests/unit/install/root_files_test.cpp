#include "root_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace quorvane {
namespace {

using testing::appendFile;
using testing::TempDir;
using testing::writeFile;

// Another account on a Mac: the first user's uid.
constexpr uid_t kOtherAccount = 502;

// The tests play root's side and need root's own files: they run as root.
class RootFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's and another account's files";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }
    std::vector<std::string> readAll(RootLineReader& reader) {
        std::vector<std::string> lines;
        reader.readNew([&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    TempDir temp_;
    const std::string folder_ = temp_ / "quorvane.0123456789abcdef";
    const std::string file_ = folder_ + "/progress";
};

TEST_F(RootFiles, ReadsRootsFileFromAnOffsetUpToALimit) {
    writeFile(file_, "0123456789");
    struct Case {
        std::uint64_t offset;
        std::size_t limit;
        const char* bytes;
    };
    const Case cases[] = {{0, 100, "0123456789"}, {3, 4, "3456"}, {3, 100, "3456789"}, {10, 4, ""}, {11, 4, ""},
                          {0, 0, ""}};
    for (const Case& c : cases) {
        std::string bytes = "old";
        std::uint64_t size = 0;
        EXPECT_FALSE(readRootFile(folder_, "progress", c.offset, c.limit, bytes, size)) << c.offset;
        EXPECT_EQ(bytes, c.bytes) << c.offset << "+" << c.limit;
        EXPECT_EQ(size, 10u);
    }
}

// Each case leaves root's folder and file as they were made in SetUp and
// then spoils one thing: what the installer then reads would not be root's
// word.
TEST_F(RootFiles, RefusesAFolderOrFileRootAloneDoesNotHold) {
    const std::string elsewhere = temp_ / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* says;  // the reason's end, where it is the installer's own
    };
    const Case cases[] = {
        {"folder of another account", [&] { ASSERT_EQ(::chown(folder_.c_str(), kOtherAccount, 0), 0); },
         "a pasta não é só do administrador"},
        {"folder writable by its group", [&] { ASSERT_EQ(::chmod(folder_.c_str(), 0775), 0); },
         "a pasta não é só do administrador"},
        {"folder writable by anyone", [&] { ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0); },
         "a pasta não é só do administrador"},
        {"folder is a link to root's folder",
         [&] {
             ASSERT_EQ(::rename(folder_.c_str(), elsewhere.c_str()), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), folder_.c_str()), 0);
         },
         ""},
        {"file of another account", [&] { ASSERT_EQ(::chown(file_.c_str(), kOtherAccount, kOtherAccount), 0); },
         "o arquivo não é só do administrador"},
        {"file writable by its group", [&] { ASSERT_EQ(::chmod(file_.c_str(), 0664), 0); },
         "o arquivo não é só do administrador"},
        {"file writable by anyone", [&] { ASSERT_EQ(::chmod(file_.c_str(), 0646), 0); },
         "o arquivo não é só do administrador"},
        {"file is a link to root's file",
         [&] {
             ASSERT_EQ(::rename(file_.c_str(), elsewhere.c_str()), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), file_.c_str()), 0);
         },
         ""},
        {"FIFO", [&] { ASSERT_EQ(::unlink(file_.c_str()) | ::mkfifo(file_.c_str(), 0644), 0); },
         "o arquivo não é só do administrador"},
        {"folder", [&] { ASSERT_EQ(::unlink(file_.c_str()) | ::mkdir(file_.c_str(), 0755), 0); },
         "o arquivo não é só do administrador"},
        {"missing", [&] { ASSERT_EQ(::unlink(file_.c_str()), 0); }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file_, "1|success|forjado\n");
        ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
        c.spoil();
        std::string bytes = "old";
        std::uint64_t size = 1;
        const Error error = readRootFile(folder_, "progress", 0, 100, bytes, size);  // never blocks on the FIFO
        ASSERT_TRUE(error);
        EXPECT_TRUE(error.text().ends_with(c.says)) << error.text();
        EXPECT_EQ(bytes, "");
        EXPECT_EQ(size, 0u);
        ASSERT_EQ(std::system(("rm -rf '" + folder_ + "' '" + elsewhere + "'").c_str()), 0);
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }
}

// Another account may give root's file a second name elsewhere (on a Mac,
// /private/tmp shares root's volume): it can write neither name, so what
// root wrote still counts, and the summary is not lost to that link.
TEST_F(RootFiles, ASecondNameElsewhereChangesNothing) {
    writeFile(file_, "5|running|ID obtido\n");
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    const std::string elsewhere = temp_ / "planted-elsewhere";
    ASSERT_EQ(::link(file_.c_str(), elsewhere.c_str()), 0);
    std::string bytes;
    std::uint64_t size = 0;
    EXPECT_FALSE(readRootFile(folder_, "progress", 0, 100, bytes, size));
    EXPECT_EQ(bytes, "5|running|ID obtido\n");
    ::unlink(elsewhere.c_str());
}

TEST_F(RootFiles, LineReaderHandsEachCompleteLineOnceAcrossPartialWrites) {
    RootLineReader reader(folder_, "progress", 8, 1024);
    EXPECT_TRUE(readAll(reader).empty()) << "no file yet";
    writeFile(file_, "1|a\n\n1|b");
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"1|a", ""}));
    EXPECT_TRUE(readAll(reader).empty());
    appendFile(file_, "cd");
    EXPECT_TRUE(readAll(reader).empty()) << "a line still being written";
    appendFile(file_, "e\n2|");
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"1|bcde"}));
    // Over 8 bytes, whether it comes at once or in pieces, the line is
    // dropped whole; the next one is read; 8 bytes exactly still count.
    appendFile(file_, "too long\n2|x\n");
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"2|x"}));
    appendFile(file_, "3|aaa");
    EXPECT_TRUE(readAll(reader).empty());
    appendFile(file_, "aaaaaa");
    appendFile(file_, "aaaaaa");
    EXPECT_TRUE(readAll(reader).empty());
    appendFile(file_, "aaa\n12345678\n");
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"12345678"}));
}

TEST_F(RootFiles, LineReaderFollowsLinesAcrossItsPiecesAndStopsAtItsTotal) {
    // Lines of 1000 bytes over several 64 kB pieces arrive whole.
    std::string text;
    std::vector<std::string> expected;
    for (int n = 0; n < 150; ++n) {
        expected.push_back(std::to_string(1000 + n) + std::string(996, 'x'));
        text += expected.back() + "\n";
    }
    writeFile(file_, text);
    RootLineReader whole(folder_, "progress", 1000, 10 * 1024 * 1024);
    EXPECT_EQ(readAll(whole), expected);

    // A flood of line feeds costs no more than the total allows, and nothing
    // after it is read, now or later.
    writeFile(file_, "1|a\n" + std::string(1024 * 1024, '\n'));
    RootLineReader capped(folder_, "progress", 1000, 4096);
    std::size_t lines = 0;
    capped.readNew([&](const std::string&) { ++lines; });
    EXPECT_EQ(lines, 4096u - 3u);
    appendFile(file_, "5|success|fim\n");
    capped.readNew([&](const std::string&) { ++lines; });
    EXPECT_EQ(lines, 4096u - 3u);
}

TEST_F(RootFiles, LineReaderReadsNothingOnceTheFileIsNotRootsAlone) {
    writeFile(file_, "1|a\n");
    RootLineReader reader(folder_, "progress", 100, 1024);
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"1|a"}));
    appendFile(file_, "2|b\n");
    ASSERT_EQ(::chown(file_.c_str(), kOtherAccount, kOtherAccount), 0);
    EXPECT_TRUE(readAll(reader).empty());
}

}  // namespace
}  // namespace quorvane
