#include "artefacts.h"
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>  // before sys/random.h on macOS
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
    std::vector<Listed> artefacts;         // in the order they were made
    std::vector<std::string> rootFolders;  // root's folder of each installation in progress
    pid_t elevated = 0;                    // osascript, while it runs
    bool ending = false;                   // the application is ending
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

// A folder goes only when empty: nothing is walked.
void removeMade(const std::string& path, bool isFolder) {
    if (isFolder) {
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A random name for root's folder: 16 hexadecimal digits from the system's
// secure source.
std::string randomToken() {
    unsigned char bytes[8] = {};
    if (::getentropy(bytes, sizeof bytes) != 0) {
        std::fprintf(stderr, "quorvane: no secure random source\n");
        std::abort();
    }
    static const char* const kDigits = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xf];
    }
    return token;
}

// The account's home as the account database gives it.
std::string accountHome() {
    const struct passwd* account = ::getpwuid(::getuid());
    if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') return account->pw_dir;
    return "/var/empty";
}

// An installer that was killed (SIGKILL, a crash) before its administrator
// prompt was answered leaves its private folder behind, and the script in it
// holds that run's machine password: the next installation removes such
// folders once they are older than any prompt is kept waiting. Only the
// names an installation makes are removed, each by its name; nothing is
// walked, and a folder holding anything else stays.
constexpr std::time_t kStaleAfterSeconds = 60 * 60;

void removeStalePrivateFolders(const std::string& base) {
    DIR* folder = ::opendir(base.c_str());
    if (folder == nullptr) return;
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("quorvane.", 0) != 0 || name.size() != std::strlen("quorvane.XXXXXX")) continue;
        const std::string path = base + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (now - info.st_mtime < kStaleAfterSeconds) continue;
        stale.push_back(path);
    }
    ::closedir(folder);
    for (const auto& path : stale) {
        ::unlink((path + "/install.sh").c_str());
        ::unlink((path + "/client.dmg").c_str());
        ::rmdir(path.c_str());
    }
}

// The base of the private folder must be the user's own and closed to
// writes by group and others; a missing one is made so.
Error checkPrivateBase(const std::string& base) {
    struct stat info {};
    if (::lstat(base.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(base.c_str(), 0700) != 0 || ::lstat(base.c_str(), &info) != 0) {
            return Error::failure("tmp folder: " + reason("create", base));
        }
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error::failure("tmp folder: " + base + " não é uma pasta privada do usuário");
    }
    return {};
}

// Left behind at the application's end while osascript still runs: it
// waits for that process to end (no longer ours to wait for, so it polls),
// then removes the artefacts the root script no longer needs. A folder is
// only removed when empty: an image still attached there is left alone.
// The paths come as arguments, never as script text.
constexpr const char* kRemoverScript =
    "pid=$1\n"
    "shift\n"
    "while kill -0 \"$pid\" 2>/dev/null; do /bin/sleep 1; done\n"
    "for path in \"$@\"; do\n"
    "  if [ -d \"$path\" ] && [ ! -L \"$path\" ]; then /bin/rmdir -- \"$path\"; else /bin/rm -f -- \"$path\"; fi\n"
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

std::string userTemporaryFolder() {
#if defined(__APPLE__)
    char buffer[PATH_MAX] = {};
    const std::size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (length > 0 && length <= sizeof buffer) {
        std::string folder(buffer);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
#endif
    return accountHome() + "/.cache";
}

InstallArtefacts::InstallArtefacts(std::string privateBase, std::string rootBase)
    : privateBase_(std::move(privateBase)), rootFolder_(rootBase + "/quorvane." + randomToken()) {}

InstallArtefacts::~InstallArtefacts() { removeAll(); }

Error InstallArtefacts::createPrivateFolder() {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    if (listed.ending) return Error::failure(std::string("tmp folder: ") + kEnding);
    if (Error error = checkPrivateBase(privateBase_)) return error;
    removeStalePrivateFolders(privateBase_);
    std::string name = privateBase_ + "/quorvane.XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return Error::failure("tmp folder: " + reason("create", privateBase_ + "/quorvane.*"));
    }
    privateFolder_ = name;
    made_.push_back({privateFolder_, true});
    listed.artefacts.push_back({privateFolder_, true, false});
    listed.rootFolders.push_back(rootFolder_);
    return {};
}

// Every artefact is made and listed under the register's lock, so that the
// application's end never misses one that exists.
Error InstallArtefacts::createFile(const char* name, const char* failurePrefix, std::span<const unsigned char> bytes,
                                   std::string& path, bool secret) {
    const std::string what = std::string(failurePrefix).substr(6, std::strlen(failurePrefix) - 8);  // "write dmg: " -> "dmg"
    {
        Register& listed = theRegister();
        std::lock_guard<std::mutex> lock(listed.mutex);
        if (listed.ending) return Error::failure("tmp " + what + ": " + kEnding);
        if (privateFolder_.empty()) return Error::failure("tmp " + what + ": sem pasta privada");
        path = privateFolder_ + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            Error error = Error::failure("tmp " + what + ": " + reason("create", path));
            path.clear();
            return error;
        }
        made_.push_back({path, false});
        listed.artefacts.push_back({path, false, secret});
        const bool written = writeAll(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (written) return {};
    }
    Error error = Error::failure(std::string(failurePrefix) + reason("write", path));
    ::unlink(path.c_str());
    forget(path);
    path.clear();
    return error;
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
    return createFile("client.dmg", "write dmg: ", bytes, imagePath_, false);
}

Error InstallArtefacts::createScript(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return createFile("install.sh", "write script: ", {bytes, text.size()}, scriptPath_, true);
}

void InstallArtefacts::removeAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) removeMade(it->path, it->isFolder);
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    auto& all = listed.artefacts;
    for (const auto& made : made_) {
        all.erase(std::remove_if(all.begin(), all.end(), [&](const Listed& l) { return l.path == made.path; }),
                  all.end());
    }
    made_.clear();
    auto& roots = listed.rootFolders;
    roots.erase(std::remove(roots.begin(), roots.end(), rootFolder_), roots.end());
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

bool rootHasBegun(const std::string& rootFolder) {
    struct stat info {};
    return ::lstat(rootFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0;
}

void removeArtefactsAtExit() {
    Register& listed = theRegister();
    std::lock_guard<std::mutex> lock(listed.mutex);
    listed.ending = true;
    // An administrator prompt still waiting for its answer would stay on the
    // screen after the installer has gone, and whatever it then ran would
    // find the script gone: osascript ends on SIGTERM, and its prompt with
    // it. Once root has made its folder the root script runs, and goes on.
    if (listed.elevated != 0 &&
        std::none_of(listed.rootFolders.begin(), listed.rootFolders.end(), rootHasBegun)) {
        ::kill(listed.elevated, SIGTERM);
    }
    std::vector<std::string> later;
    for (auto it = listed.artefacts.rbegin(); it != listed.artefacts.rend(); ++it) {
        if (it->isSecret) {
            ::unlink(it->path.c_str());
        } else if (listed.elevated != 0) {
            later.push_back(it->path);
        } else {
            removeMade(it->path, it->isFolder);
        }
    }
    listed.artefacts.clear();
    if (!later.empty()) startRemover(listed.elevated, later);
}

}  // namespace quorvane
