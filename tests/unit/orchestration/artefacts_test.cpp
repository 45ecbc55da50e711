#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(dir_.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }
    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    static std::string contentOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempDir temp_;
    const std::string dir_ = temp_.path();
};

TEST_F(Artefacts, MakesFiveUniqueArtefactsWithTheirModesAndRemovesThemAll) {
    const unsigned char image[] = {'d', 'm', 'g', 0, 0xff};
    mode_t previousMask = ::umask(077);
    {
        InstallArtefacts artefacts(dir_);
        ASSERT_FALSE(artefacts.createImage(image));
        ASSERT_FALSE(artefacts.createProgressFile());
        ASSERT_FALSE(artefacts.createIdFile());
        ASSERT_FALSE(artefacts.createMountFolder());
        ASSERT_FALSE(artefacts.createScript("#!/bin/bash\nexit 0\n"));

        struct Expected {
            std::string path;
            std::string pattern;
            unsigned mode;
        };
        const Expected expected[] = {
            {artefacts.imagePath(), "quorvane_rustdesk_[A-Za-z0-9]{6}\\.dmg", 0600},
            {artefacts.progressPath(), "quorvane_progress_[A-Za-z0-9]{6}\\.log", 0666},
            {artefacts.idPath(), "quorvane_rdid_[A-Za-z0-9]{6}\\.txt", 0666},
            {artefacts.mountFolder(), "quorvane_mount_[A-Za-z0-9]{6}", 0700},
            {artefacts.scriptPath(), "quorvane_install_[A-Za-z0-9]{6}\\.sh", 0700},
        };
        for (const auto& e : expected) {
            EXPECT_TRUE(std::regex_match(e.path, std::regex(dir_ + "/" + e.pattern))) << e.path;
            EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
        }
        EXPECT_EQ(contentOf(artefacts.imagePath()), std::string("dmg\0\xff", 5));
        EXPECT_EQ(contentOf(artefacts.scriptPath()), "#!/bin/bash\nexit 0\n");
        EXPECT_EQ(contentOf(artefacts.progressPath()), "");

        // What the script leaves in the mount folder goes too, links are not
        // followed out of it.
        const std::string outside = dir_ + "-outside";
        { std::ofstream(outside) << "keep"; }
        ASSERT_EQ(::mkdir((artefacts.mountFolder() + "/RustDesk.app").c_str(), 0755), 0);
        { std::ofstream(artefacts.mountFolder() + "/RustDesk.app/file") << "x"; }
        ASSERT_EQ(::symlink(outside.c_str(), (artefacts.mountFolder() + "/link").c_str()), 0);
        artefacts.removeAll();
        EXPECT_EQ(contentOf(outside), "keep");
        ::unlink(outside.c_str());
    }
    ::umask(previousMask);
    EXPECT_TRUE(entries().empty());
}

TEST_F(Artefacts, TwoInstallationsNeverShareANameAndEndingTheRunCleansUp) {
    {
        InstallArtefacts first(dir_), second(dir_);
        ASSERT_FALSE(first.createProgressFile());
        ASSERT_FALSE(second.createProgressFile());
        EXPECT_NE(first.progressPath(), second.progressPath());
        ASSERT_FALSE(first.createMountFolder());
        ASSERT_FALSE(second.createMountFolder());
        EXPECT_NE(first.mountFolder(), second.mountFolder());
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(Artefacts, CreationFailuresCarryTheirPrefix) {
    InstallArtefacts artefacts(dir_ + "/missing-folder");
    const unsigned char image[] = {1};
    struct Case {
        Error error;
        std::string prefix;
    };
    const Case cases[] = {
        {artefacts.createImage(image), "tmp dmg: "},
        {artefacts.createProgressFile(), "tmp progress: "},
        {artefacts.createIdFile(), "tmp rdid: "},
        {artefacts.createMountFolder(), "tmp mount: "},
        {artefacts.createScript("x"), "tmp script: "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error) << c.prefix;
        EXPECT_EQ(c.error.text().rfind(c.prefix, 0), 0u) << c.error.text();
        EXPECT_NE(c.error.text().find("No such file or directory"), std::string::npos) << c.error.text();
    }
}

TEST_F(Artefacts, AFailedWriteRemovesTheHalfWrittenFile) {
    // A file-size limit makes the write fail the way a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<unsigned char> image(64 * 1024, 0x42);
    InstallArtefacts artefacts(dir_);
    Error imageError = artefacts.createImage(image);
    Error scriptError = artefacts.createScript(std::string(8192, '#'));

    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(imageError);
    EXPECT_EQ(imageError.text().rfind("write dmg: ", 0), 0u) << imageError.text();
    ASSERT_TRUE(scriptError);
    EXPECT_EQ(scriptError.text().rfind("write script: ", 0), 0u) << scriptError.text();
    EXPECT_TRUE(entries().empty());
}

TEST_F(Artefacts, AnImageStillAttachedAtTheMountFolderIsNotEmptied) {
    // The script could not detach: a file system stays mounted at the mount
    // folder. Run in a child with a private mount namespace, so nothing else
    // sees the mount. Exit 0: the mounted content survived and every other
    // artefact is gone.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(2);
        }
        std::string inside, image;
        {
            InstallArtefacts artefacts(dir_);
            const unsigned char bytes[] = {1};
            if (artefacts.createImage(bytes) || artefacts.createMountFolder()) ::_exit(3);
            if (::mount("none", artefacts.mountFolder().c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(2);
            inside = artefacts.mountFolder() + "/RustDesk.app";
            image = artefacts.imagePath();
            if (::mkdir(inside.c_str(), 0755) != 0) ::_exit(3);
        }
        const bool kept = ::access(inside.c_str(), F_OK) == 0;
        const bool imageGone = ::access(image.c_str(), F_OK) != 0;
        ::_exit(kept && imageGone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs root for a private mount";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
        if (artefacts->createImage(bytes) || artefacts->createProgressFile() || artefacts->createIdFile() ||
            artefacts->createMountFolder() || artefacts->createScript("MACHINE_PASS='secret'\n")) {
            ::_exit(2);
        }
        removeArtefactsAtExit();
        if (!entries().empty()) ::_exit(3);
        const Error late = artefacts->createProgressFile();
        if (late.text() != "tmp progress: o instalador está sendo encerrado") ::_exit(4);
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

TEST_F(Artefacts, AtTheEndDuringAnElevatedRunTheScriptGoesAtOnceAndTheRestOnceTheRunHasEnded) {
    // The child ends the application while its elevated run (a `sleep`)
    // still runs, tells the test, and waits for that run as the system would
    // reap it once the application is gone.
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(told[0]);
        auto* artefacts = new InstallArtefacts(dir_);
        const unsigned char bytes[] = {1};
        if (artefacts->createImage(bytes) || artefacts->createProgressFile() || artefacts->createIdFile() ||
            artefacts->createMountFolder() || artefacts->createScript("MACHINE_PASS='secret'\n")) {
            ::_exit(2);
        }
        StartedProcess run =
            startElevatedRun([] { return startProcess("/bin/sleep", {"2"}, Capture::StandardError); });
        if (run.pid <= 0) ::_exit(3);
        removeArtefactsAtExit();
        if (::write(told[1], "x", 1) != 1) ::_exit(4);
        ::waitpid(run.pid, nullptr, 0);
        ::_exit(0);
    }
    ::close(told[1]);
    char byte = 0;
    ASSERT_EQ(::read(told[0], &byte, 1), 1);
    ::close(told[0]);
    std::vector<std::string> left = entries();
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 4u) << "only the script goes at once";
    const char* kinds[] = {"quorvane_mount_", "quorvane_progress_", "quorvane_rdid_", "quorvane_rustdesk_"};
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].rfind(kinds[i], 0), 0u) << left[i];

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The process left behind looks about once a second.
    for (int tries = 0; tries < 100 && !entries().empty(); ++tries) ::usleep(50 * 1000);
    EXPECT_TRUE(entries().empty()) << entries().front();
}

}  // namespace
}  // namespace quorvane
