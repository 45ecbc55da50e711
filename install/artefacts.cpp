#include "artefacts.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvane {
namespace {

std::mutex secretsMutex;
std::vector<std::string>& secretFiles() {
    static std::vector<std::string> files;
    return files;
}

void addSecretFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(secretsMutex);
    secretFiles().push_back(path);
}

void dropSecretFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(secretsMutex);
    auto& files = secretFiles();
    files.erase(std::remove(files.begin(), files.end(), path), files.end());
}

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

}  // namespace

InstallArtefacts::InstallArtefacts(std::string folder) : folder_(std::move(folder)) {}

InstallArtefacts::~InstallArtefacts() { removeAll(); }

void InstallArtefacts::remember(const std::string& path, bool isFolder) { made_.push_back({path, isFolder}); }

Error InstallArtefacts::createFile(const char* prefix, const char* suffix, const char* failurePrefix,
                                   std::string& path, int& fd) {
    std::string name = folder_ + "/" + prefix + "XXXXXX" + suffix;
    fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) {
        return Error::failure(failurePrefix + reason("create", folder_ + "/" + prefix + "*" + suffix));
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    path = name;
    return {};
}

Error InstallArtefacts::createImage(std::span<const unsigned char> bytes) {
    int fd = -1;
    if (Error error = createFile("quorvane_rustdesk_", ".dmg", "tmp dmg: ", imagePath_, fd)) return error;
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        Error error = Error::failure("write dmg: " + reason("write", imagePath_));
        ::close(fd);
        ::unlink(imagePath_.c_str());
        imagePath_.clear();
        return error;
    }
    ::close(fd);
    remember(imagePath_, false);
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
    remember(path, false);
    return {};
}

Error InstallArtefacts::createProgressFile() {
    return createSharedFile("quorvane_progress_", ".log", "tmp progress: ", progressPath_);
}

Error InstallArtefacts::createIdFile() { return createSharedFile("quorvane_rdid_", ".txt", "tmp rdid: ", idPath_); }

Error InstallArtefacts::createMountFolder() {
    std::string name = folder_ + "/quorvane_mount_XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return Error::failure("tmp mount: " + reason("create", folder_ + "/quorvane_mount_*"));
    }
    mountFolder_ = name;
    remember(mountFolder_, true);
    return {};
}

Error InstallArtefacts::createScript(const std::string& text) {
    int fd = -1;
    if (Error error = createFile("quorvane_install_", ".sh", "tmp script: ", scriptPath_, fd)) return error;
    addSecretFile(scriptPath_);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (!writeAll(fd, bytes, text.size())) {
        Error error = Error::failure("write script: " + reason("write", scriptPath_));
        ::close(fd);
        ::unlink(scriptPath_.c_str());
        dropSecretFile(scriptPath_);
        scriptPath_.clear();
        return error;
    }
    ::fchmod(fd, 0700);
    ::close(fd);
    remember(scriptPath_, false);
    return {};
}

void InstallArtefacts::removeAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (it->isFolder) {
            removeTree(it->path);
        } else {
            ::unlink(it->path.c_str());
            dropSecretFile(it->path);
        }
    }
    made_.clear();
}

void removeSecretFilesNow() {
    std::lock_guard<std::mutex> lock(secretsMutex);
    for (const auto& path : secretFiles()) ::unlink(path.c_str());
    secretFiles().clear();
}

}  // namespace quorvane
