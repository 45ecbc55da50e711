#include "installer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

// O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it has
// no effect on a regular file.
constexpr int kNoFollowFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens the log with extra flags; gives -1 unless the result is a regular file.
int openRegular(const std::string& logPath, int extraFlags) {
    int fd = ::open(logPath.c_str(), kNoFollowFlags | extraFlags, 0666);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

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
    int fd = openRegular(logPath, O_APPEND | O_CREAT);
    if (fd < 0) return;
    const std::string line = formatLogLine(std::time(nullptr), message);
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void resetInstallerLog(const std::string& logPath) {
    // O_TRUNC only acts on a regular file, so a FIFO or device is left alone.
    int fd = openRegular(logPath, O_CREAT | O_TRUNC);
    if (fd < 0) return;
    ::fchmod(fd, 0666);
    ::close(fd);
}

}  // namespace quorvane
