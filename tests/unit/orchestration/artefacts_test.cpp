#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "artefacts.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

class Artefacts : public ::testing::Test {
protected:

    std::vector<std::string> entries() const { return entries(dir_); }
    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & (S_IFMT | 07777)) : 0;
    }
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempDir temp_;
    const std::string dir_ = temp_.path();
};

TEST_F(Artefacts, MakesAPrivateFolderWithTheImageAndScriptAndRemovesThemAll) {
    const unsigned char image[] = {'d', 'm', 'g', 0, 0xff};
    mode_t previousMask = ::umask(0);
    {
        InstallArtefacts artefacts(dir_, "/private/var/run");
        ASSERT_FALSE(artefacts.createPrivateFolder());
        ASSERT_FALSE(artefacts.createImage(image));
        ASSERT_FALSE(artefacts.createScript("#!/bin/bash\nexit 0\n"));

        const std::string folder = artefacts.privateFolder();
        EXPECT_TRUE(std::regex_match(folder, std::regex(dir_ + "/quorvane\\.[A-Za-z0-9]{6}"))) << folder;
        EXPECT_EQ(modeOf(folder), S_IFDIR | 0700u);
        EXPECT_EQ(artefacts.imagePath(), folder + "/client.dmg");
        EXPECT_EQ(artefacts.scriptPath(), folder + "/install.sh");
        for (const std::string& file : {artefacts.imagePath(), artefacts.scriptPath()}) {
            EXPECT_EQ(modeOf(file), S_IFREG | 0600u) << file;
        }
        EXPECT_EQ(contentOf(artefacts.imagePath()), std::string("dmg\0\xff", 5));
        EXPECT_EQ(contentOf(artefacts.scriptPath()), "#!/bin/bash\nexit 0\n");
        // Root's folder is only named here.
        EXPECT_TRUE(std::regex_match(artefacts.rootFolder(), std::regex("/private/var/run/quorvane\\.[0-9a-f]{16}")))
            << artefacts.rootFolder();

        artefacts.removeAll();
    }
    ::umask(previousMask);
    EXPECT_TRUE(entries().empty());

    // Something else left in the private folder is not walked into: it
    // stays, and so does the folder.
    InstallArtefacts artefacts(dir_);
    ASSERT_FALSE(artefacts.createPrivateFolder());
    ASSERT_FALSE(artefacts.createImage(image));
    const std::string folder = artefacts.privateFolder();
    { std::ofstream(folder + "/other") << "keep"; }
    artefacts.removeAll();
    EXPECT_EQ(entries(folder), std::vector<std::string>{"other"});
    EXPECT_EQ(contentOf(folder + "/other"), "keep");
}

TEST_F(Artefacts, TwoInstallationsNeverShareANameAndEndingTheRunCleansUp) {
    {
        InstallArtefacts first(dir_, dir_), second(dir_, dir_);
        ASSERT_FALSE(first.createPrivateFolder());
        ASSERT_FALSE(second.createPrivateFolder());
        EXPECT_NE(first.privateFolder(), second.privateFolder());
        EXPECT_NE(first.rootFolder(), second.rootFolder());
        ASSERT_FALSE(first.createScript("x"));
        EXPECT_NE(::access(first.rootFolder().c_str(), F_OK), 0) << "root's folder is not made here";
    }
    EXPECT_TRUE(entries(dir_).empty());
}

// The base holds the installer's secret script: only one that is the user's
// own and closed to others will do. A missing one is made private.
TEST_F(Artefacts, APrivateFolderOnlyInABaseOfTheUsersOwn) {
    const std::string base = dir_ + "/base";
    const std::string refused = "tmp folder: " + base + " não é uma pasta privada do usuário";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"missing", [] {}, ""},
        {"private", [&] { ASSERT_EQ(::mkdir(base.c_str(), 0700), 0); }, ""},
        {"readable by others", [&] { ASSERT_EQ(::mkdir(base.c_str(), 0755), 0); }, ""},
        {"writable by its group", [&] { ASSERT_EQ(::mkdir(base.c_str(), 0770) | ::chmod(base.c_str(), 0770), 0); },
         refused},
        {"writable by anyone", [&] { ASSERT_EQ(::mkdir(base.c_str(), 0700) | ::chmod(base.c_str(), 01777), 0); },
         refused},
        {"another account's",
         [&] { ASSERT_EQ(::mkdir(base.c_str(), 0700) | ::chown(base.c_str(), 502, 502), 0); }, refused},
        {"a link to a private folder",
         [&] {
             ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0700), 0);
             ASSERT_EQ(::symlink((dir_ + "/real").c_str(), base.c_str()), 0);
         },
         refused},
        {"a file", [&] { std::ofstream(base) << "x"; }, refused},
        {"under a missing folder", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool deeper = std::string(c.name) == "under a missing folder";
        const std::string where = deeper ? dir_ + "/missing/base" : base;
        mode_t previousMask = ::umask(0);
        c.make();
        InstallArtefacts artefacts(where);
        const Error error = artefacts.createPrivateFolder();
        ::umask(previousMask);
        if (deeper) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error.text(), "tmp folder: create " + where + ": No such file or directory");
        } else if (c.error.empty()) {
            ASSERT_FALSE(error) << error.text();
            if (std::string(c.name) == "missing") {
                EXPECT_EQ(modeOf(base), S_IFDIR | 0700u);
            }
            EXPECT_EQ(modeOf(artefacts.privateFolder()), S_IFDIR | 0700u);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error.text(), c.error);
            EXPECT_EQ(artefacts.privateFolder(), "");
            if (modeOf(dir_ + "/real") != 0) {
                EXPECT_TRUE(entries(dir_ + "/real").empty());
            }
        }
        artefacts.removeAll();
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
    }
}

TEST_F(Artefacts, AKilledInstallersOldPrivateFolderGoesWithItsScript) {
    // Folders an installer killed before its prompt left behind: an old one
    // goes, its script (the machine password) first; an old one holding
    // something else keeps that but loses the script; a recent one (another
    // installer's, still waiting at its prompt) stays whole.
    const struct {
        const char* name;
        long ageSeconds;
        bool extra;
        std::vector<std::string> left;
    } cases[] = {
        {"quorvane.Old111", 2 * 3600, false, {}},
        {"quorvane.Old222", 2 * 3600, true, {"notes.txt"}},
        {"quorvane.New333", 60, false, {"client.dmg", "install.sh"}},
    };
    for (const auto& c : cases) {
        const std::string folder = dir_ + "/" + c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (const char* file : {"install.sh", "client.dmg"}) std::ofstream(folder + "/" + file) << "MACHINE_PASS='x'";
        if (c.extra) std::ofstream(folder + "/notes.txt") << "keep";
        const struct timeval times[2] = {{std::time(nullptr) - c.ageSeconds, 0}, {std::time(nullptr) - c.ageSeconds, 0}};
        ASSERT_EQ(::utimes(folder.c_str(), times), 0);
    }
    InstallArtefacts artefacts(dir_);
    ASSERT_FALSE(artefacts.createPrivateFolder());
    for (const auto& c : cases) {
        const std::string folder = dir_ + "/" + c.name;
        if (c.left.empty()) {
            EXPECT_EQ(modeOf(folder), 0u) << c.name;
        } else {
            EXPECT_EQ(entries(folder), c.left) << c.name;
        }
    }
}

TEST_F(Artefacts, CreationFailuresCarryTheirPrefix) {
    const unsigned char image[] = {1};
    InstallArtefacts early(dir_);
    EXPECT_EQ(early.createImage(image).text(), "tmp dmg: sem pasta privada");
    EXPECT_EQ(early.createScript("x").text(), "tmp script: sem pasta privada");

    // The private folder gone from under the installer.
    InstallArtefacts artefacts(dir_);
    ASSERT_FALSE(artefacts.createPrivateFolder());
    ASSERT_EQ(::rmdir(artefacts.privateFolder().c_str()), 0);
    EXPECT_EQ(artefacts.createImage(image).text(),
              "tmp dmg: create " + artefacts.privateFolder() + "/client.dmg: No such file or directory");
    EXPECT_EQ(artefacts.createScript("x").text(),
              "tmp script: create " + artefacts.privateFolder() + "/install.sh: No such file or directory");
    EXPECT_EQ(artefacts.imagePath(), "");
    EXPECT_EQ(artefacts.scriptPath(), "");
}

TEST_F(Artefacts, AFailedWriteRemovesTheHalfWrittenFile) {
    InstallArtefacts artefacts(dir_);
    ASSERT_FALSE(artefacts.createPrivateFolder());
    // A file-size limit makes the write fail the way a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<unsigned char> image(64 * 1024, 0x42);
    Error imageError = artefacts.createImage(image);
    Error scriptError = artefacts.createScript(std::string(8192, '#'));

    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(imageError);
    EXPECT_EQ(imageError.text().rfind("write dmg: ", 0), 0u) << imageError.text();
    ASSERT_TRUE(scriptError);
    EXPECT_EQ(scriptError.text().rfind("write script: ", 0), 0u) << scriptError.text();
    EXPECT_TRUE(entries(artefacts.privateFolder()).empty());
    artefacts.removeAll();
    EXPECT_TRUE(entries(dir_).empty());
}

// The application's end, played in a child process of its own: afterwards
// the register refuses everything for good, as in the ending installer.
// Exit status: 0 when every check held, another number naming the first
// that failed.
TEST_F(Artefacts, AtTheEndWithoutAnElevatedRunEverythingGoesAndNothingStarts) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* artefacts = new InstallArtefacts(dir_);  // never destroyed, as in a process that ends with _exit
        const unsigned char bytes[] = {1};
        if (artefacts->createPrivateFolder() || artefacts->createImage(bytes) ||
            artefacts->createScript("MACHINE_PASS='secret'\n")) {
            ::_exit(2);
        }
        removeArtefactsAtExit();
        if (!entries().empty()) ::_exit(3);
        if (artefacts->createPrivateFolder().text() != "tmp folder: o instalador está sendo encerrado") ::_exit(4);
        if (artefacts->createImage(bytes).text() != "tmp dmg: o instalador está sendo encerrado") ::_exit(6);
        bool started = false;
        StartedProcess run = startElevatedRun([&] {
            started = true;
            return startProcess("/bin/true", {}, Capture::StandardError);
        });
        if (started || run.pid != 0 || run.result.error.text() != "o instalador está sendo encerrado") ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(entries().empty());
}

// Root's folder tells whether root has begun: only a real folder of root's
// own counts, never a link to one or a folder of anyone else's.
TEST_F(Artefacts, RootHasBegunOnlyOnceItsOwnFolderExists) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make folders of root's and of another account";
    const std::string rootsOwn = dir_ + "/quorvane.0001";
    ASSERT_EQ(::mkdir(rootsOwn.c_str(), 0700), 0);
    const std::string someoneElses = dir_ + "/quorvane.0002";
    ASSERT_EQ(::mkdir(someoneElses.c_str(), 0700), 0);
    ASSERT_EQ(::chown(someoneElses.c_str(), 501, 20), 0);
    const std::string link = dir_ + "/quorvane.0003";
    ASSERT_EQ(::symlink(rootsOwn.c_str(), link.c_str()), 0);
    const std::string file = dir_ + "/quorvane.0004";
    std::ofstream(file) << "x";
    const struct {
        std::string path;
        bool begun;
    } cases[] = {
        {rootsOwn, true}, {someoneElses, false}, {link, false}, {file, false}, {dir_ + "/quorvane.0005", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rootHasBegun(c.path), c.begun) << c.path;
}

// Ends the application, in a child process, while its elevated run (a
// `sleep` standing for osascript) still runs, root's folder made or not;
// then waits for that run as the system reaps it once the application is
// gone. Exit status: 0 when the run ended by SIGTERM (`signalled`) or by
// itself, as expected; 9 when not; others name the step that failed. The
// test is told through `told` once the application has ended.
int endDuringAnElevatedRun(const std::string& privateBase, const std::string& rootBase, bool rootBegins,
                           bool signalled, int told) {
    auto* artefacts = new InstallArtefacts(privateBase, rootBase);  // never destroyed, as in a process that ends with _exit
    const unsigned char bytes[] = {1};
    if (artefacts->createPrivateFolder() || artefacts->createImage(bytes) ||
        artefacts->createScript("MACHINE_PASS='secret'\n")) {
        return 2;
    }
    if (rootBegins && ::mkdir(artefacts->rootFolder().c_str(), 0700) != 0) return 3;
    StartedProcess run = startElevatedRun([] { return startProcess("/bin/sleep", {"2"}, Capture::StandardError); });
    if (run.pid <= 0) return 4;
    removeArtefactsAtExit();
    if (::write(told, "x", 1) != 1) return 5;
    int status = 0;
    if (::waitpid(run.pid, &status, 0) != run.pid) return 6;
    const bool endedByTerm = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    const bool endedByItself = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return (signalled ? endedByTerm : endedByItself) ? 0 : 9;
}

TEST_F(Artefacts, AtTheEndDuringTheAdministratorPromptTheRunIsEndedAndEverythingGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's folder must be root's own";
    for (const bool rootBegins : {false, true}) {
        SCOPED_TRACE(rootBegins ? "root has begun: the root script goes on" : "the prompt still waits: it is ended");
        testing::TempDir rootBase;
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            ::_exit(endDuringAnElevatedRun(dir_, rootBase.path(), rootBegins, !rootBegins, told[1]));
        }
        ::close(told[1]);
        char byte = 0;
        ASSERT_EQ(::read(told[0], &byte, 1), 1);
        ::close(told[0]);
        // The script goes at once; the image waits for the run's end. A run
        // ended by the signal is over already, so the process left behind
        // may have taken the image and its folder too by now.
        const std::vector<std::string> left = entries();
        if (rootBegins) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(entries(dir_ + "/" + left[0]), std::vector<std::string>{"client.dmg"});
        } else {
            ASSERT_LE(left.size(), 1u);
            for (const auto& folder : left) {
                for (const auto& name : entries(dir_ + "/" + folder)) EXPECT_EQ(name, "client.dmg");
            }
        }

        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const auto waited = std::chrono::steady_clock::now() - started;
        if (rootBegins) {
            EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "the root script's run was cut short";
        } else {
            EXPECT_LT(waited, std::chrono::milliseconds(1500)) << "the prompt's run was not ended";
        }
        // The process left behind looks about once a second.
        for (int tries = 0; tries < 100 && !entries().empty(); ++tries) ::usleep(50 * 1000);
        EXPECT_TRUE(entries().empty()) << entries().front();
        // Root's folder is root's: the installer never removes it.
        EXPECT_EQ(entries(rootBase.path()).size(), rootBegins ? 1u : 0u);
    }
}

}  // namespace
}  // namespace quorvane
