#include "installer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane {
namespace {

constexpr const char* kLogFolder = "/Library/Logs/Quorvane";
constexpr const char* kLogName = "installer.log";
constexpr const char* kPreviousLogName = "installer.previous.log";

// O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
constexpr int kOpenFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A regular file of ours with a single name: a hard link another account
// made to one of our files has two.
bool isOwnPlainFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes each missing folder of the path, private to the user. Folders that
// exist are left as they are.
void makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        ::mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) return;
    }
}

int createNew(const std::string& logPath) {
    makeFolders(folderOf(logPath));
    return ::open(logPath.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
}

// The log opened for appending: the existing file when it is a plain file of
// ours, else a new one when nothing stands at the name; -1 otherwise.
int openForAppend(const std::string& logPath) {
    int fd = ::open(logPath.c_str(), kOpenFlags | O_APPEND);
    if (fd < 0 && errno == ENOENT) fd = createNew(logPath);
    if (fd < 0) return -1;
    if (!isOwnPlainFile(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void appendText(const std::string& logPath, const std::string& text) {
    int fd = openForAppend(logPath);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

std::string installerLogPathUnder(const std::string& home) { return home + kLogFolder + "/" + kLogName; }

std::string previousInstallerLogPath(const std::string& logPath) {
    return folderOf(logPath) + "/" + kPreviousLogName;
}

std::string formatLogLine(std::time_t when, std::string_view message) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line;
    line.reserve(length + message.size() + 12);
    line.append("[").append(stamp, length).append("] [host] ").append(message).append("\n");
    return line;
}

void logToFile(const std::string& logPath, std::string_view message) {
    appendText(logPath, formatLogLine(std::time(nullptr), message));
}

void appendLogLine(const std::string& logPath, std::string_view line) {
    std::string text(line);
    text += '\n';
    appendText(logPath, text);
}

Error startInstallerLog(const std::string& logPath) {
    makeFolders(folderOf(logPath));
    // rename() moves the name itself, never what a link points at.
    if (::rename(logPath.c_str(), previousInstallerLogPath(logPath).c_str()) != 0 && errno != ENOENT) {
        return Error::failure(logPath + ": " + std::strerror(errno));
    }
    int fd = createNew(logPath);
    if (fd < 0) return Error::failure(logPath + ": " + std::strerror(errno));
    const bool plain = isOwnPlainFile(fd);
    ::close(fd);
    if (!plain) return Error::failure(logPath + ": não é um arquivo comum do usuário");
    return {};
}

}  // namespace quorvane
