#include "artefacts.h"
#include "process.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvane {
namespace {

// What the application's end must know of the installation in progress.
struct Listed {
    std::string path;
    bool isFolder;
    bool isSecret;
};
struct Register {
    std::mutex mutex;
    std::vector<Listed> artefacts;  // in the order they were made
    pid_t elevated = 0;             // osascript, while it runs
    bool ending = false;            // the application is ending
};

Register& theRegister() {
    static Register instance;
    return instance;
}

constexpr const char* kEnding = "o instalador está sendo encerrado";

std::string reason(const std::string& operation, const std::string& path) {
    return operation + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) {
        ::rmdir(path);
    } else {
        ::unlink(path);
    }
    return 0;
}

// True when another file system is mounted at `path` itself: the image the
// script could not detach again.
bool isMountPoint(const std::string& path) {
    struct stat self {}, parent {};
    if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (::lstat((path + "/..").c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
}

// Removes a folder and what it holds without following links and without
// reaching into a file system mounted there: an image still attached at the
// folder is left alone (the folder itself stays until it is detached), and
// the walk never crosses into one mounted further down.
void removeTree(const std::string& path) {
    if (isMountPoint(path)) {
        ::rmdir(path.c_str());
        return;
    }
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Left behind at the application's end while osascript still runs: it
// waits for that process to end (no longer ours to wait for, so it polls),
// then removes the artefacts the root script no longer needs. A folder is
// only removed when empty: an image still attached there is left alone.
// The paths come as arguments, never as script text.
constexpr const char* kRemoverScript =
    "pid=$1\n"
    "shift\n"
    "while kill -0 \"$pid\" 2>/dev/null; do sleep 1; done\n"
    "for path in \"$@\"; do\n"
    "  if [ -d \"$path\" ] && [ ! -L \"$path\" ]; then rmdir -- \"$path\"; else rm -f -- \"$path\"; fi\n"
    "done 2>/dev/null\n";

void startRemover(pid_t elevated, const std::vector<std::string>& paths) {
    const std::string pid = std::to_string(elevated);
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(kRemoverScript), const_cast<char*>("quorvane-cleanup"),
                               const_cast<char*>(pid.c_str())};
    for (const auto& path : paths) argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    char* environment[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // It outlives the application: it must hold none of its files (the
    // window's connections would otherwise stay open with it), and a group
    // of its own keeps it out of whatever ends the application's group.
#if !defined(__APPLE__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    initChildAttributes(attributes, POSIX_SPAWN_SETPGROUP);  // on macOS it holds no descriptor either
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t remover = 0;
    ::posix_spawn(&remover, "/bin/sh", &actions, &attributes, argv.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

InstallArtefacts::InstallArtefacts(std::string folder) : folder_(std::move(folder)) {}

InstallArtefacts::~InstallArtefacts() { removeAll(); }

// Every artefact is made and listed under the register's lock, so that the
// application's end never misses one that exists.
Error InstallArtefacts::createFile(const char* prefix, const char* suffix, const char* failurePrefix,
                                   std::string& path, int& fd, bool secret) {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    if (listed.ending) return Error::failure(std::string(failurePrefix) + kEnding);
    std::string name = folder_ + "/" + prefix + "XXXXXX" + suffix;
    fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) {
        return Error::failure(failurePrefix + reason("create", folder_ + "/" + prefix + "*" + suffix));
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = name;
    made_.push_back({path, false});
    listed.artefacts.push_back({path, false, secret});
    return {};
}

void InstallArtefacts::forget(const std::string& path) {
    made_.erase(std::remove_if(made_.begin(), made_.end(), [&](const Made& m) { return m.path == path; }),
                made_.end());
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    auto& all = listed.artefacts;
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Listed& l) { return l.path == path; }), all.end());
}

Error InstallArtefacts::createImage(std::span<const unsigned char> bytes) {
    int fd = -1;
    if (Error error = createFile("quorvane_rustdesk_", ".dmg", "tmp dmg: ", imagePath_, fd)) return error;
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        Error error = Error::failure("write dmg: " + reason("write", imagePath_));
        ::close(fd);
        ::unlink(imagePath_.c_str());
        forget(imagePath_);
        imagePath_.clear();
        return error;
    }
    ::close(fd);
    return {};
}

Error InstallArtefacts::createSharedFile(const char* prefix, const char* suffix, const char* failurePrefix,
                                         std::string& path) {
    // Created empty and closed at once; 0666 lets the root script and the
    // installer, which runs as the user, both use it.
    int fd = -1;
    if (Error error = createFile(prefix, suffix, failurePrefix, path, fd)) return error;
    ::fchmod(fd, 0666);
    ::close(fd);
    return {};
}

Error InstallArtefacts::createProgressFile() {
    return createSharedFile("quorvane_progress_", ".log", "tmp progress: ", progressPath_);
}

Error InstallArtefacts::createIdFile() { return createSharedFile("quorvane_rdid_", ".txt", "tmp rdid: ", idPath_); }

Error InstallArtefacts::createMountFolder() {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    if (listed.ending) return Error::failure(std::string("tmp mount: ") + kEnding);
    std::string name = folder_ + "/quorvane_mount_XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return Error::failure("tmp mount: " + reason("create", folder_ + "/quorvane_mount_*"));
    }
    mountFolder_ = name;
    made_.push_back({mountFolder_, true});
    listed.artefacts.push_back({mountFolder_, true, false});
    return {};
}

Error InstallArtefacts::createScript(const std::string& text) {
    int fd = -1;
    if (Error error = createFile("quorvane_install_", ".sh", "tmp script: ", scriptPath_, fd, true)) return error;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (!writeAll(fd, bytes, text.size())) {
        Error error = Error::failure("write script: " + reason("write", scriptPath_));
        ::close(fd);
        ::unlink(scriptPath_.c_str());
        forget(scriptPath_);
        scriptPath_.clear();
        return error;
    }
    ::fchmod(fd, 0700);
    ::close(fd);
    return {};
}

void InstallArtefacts::removeAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (it->isFolder) {
            removeTree(it->path);
        } else {
            ::unlink(it->path.c_str());
        }
    }
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    auto& all = listed.artefacts;
    for (const auto& made : made_) {
        all.erase(std::remove_if(all.begin(), all.end(), [&](const Listed& l) { return l.path == made.path; }),
                  all.end());
    }
    made_.clear();
}

StartedProcess startElevatedRun(const std::function<StartedProcess()>& start) {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    if (listed.ending) {
        StartedProcess refused;
        refused.result.error = Error::failure(kEnding);
        return refused;
    }
    StartedProcess process = start();
    listed.elevated = process.pid;
    return process;
}

void elevatedRunEnded() {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    listed.elevated = 0;
}

void removeArtefactsAtExit() {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    listed.ending = true;
    std::vector<std::string> later;
    for (auto it = listed.artefacts.rbegin(); it != listed.artefacts.rend(); ++it) {
        if (it->isSecret) {
            ::unlink(it->path.c_str());
        } else if (listed.elevated != 0) {
            later.push_back(it->path);
        } else if (it->isFolder) {
            removeTree(it->path);
        } else {
            ::unlink(it->path.c_str());
        }
    }
    listed.artefacts.clear();
    if (!later.empty()) startRemover(listed.elevated, later);
}

}  // namespace quorvane
