#include "root_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvane {
namespace {

// Read in pieces of this size at most.
constexpr std::size_t kPiece = 64 * 1024;

bool closedToOthers(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Error readRootFile(const std::string& folder, const std::string& name, std::uint64_t offset, std::size_t limit,
                   std::string& bytes, std::uint64_t& size) {
    bytes.clear();
    size = 0;
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) return Error::failure(folder + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode) || !closedToOthers(info)) {
        return Error::failure(folder + ": a pasta não é só do administrador");
    }
    Descriptor file(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Error::failure(folder + "/" + name + ": " + std::strerror(errno));
    // A second name does not matter here: root's folder admits no name but
    // root's, and another account's link elsewhere (on a Mac, /private/tmp
    // shares this volume) can write neither.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !closedToOthers(info)) {
        return Error::failure(folder + "/" + name + ": o arquivo não é só do administrador");
    }
    size = static_cast<std::uint64_t>(info.st_size);
    if (offset >= size) return {};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size - offset));
    bytes.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file.get(), bytes.data() + got, wanted - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {};
}

RootLineReader::RootLineReader(std::string folder, std::string name, std::size_t longestLine,
                               std::uint64_t totalLimit)
    : folder_(std::move(folder)), name_(std::move(name)), longestLine_(longestLine), totalLimit_(totalLimit) {}

bool RootLineReader::nextPiece(std::string& piece) {
    if (offset_ >= totalLimit_) return false;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, totalLimit_ - offset_));
    std::uint64_t size = 0;
    if (readRootFile(folder_, name_, offset_, limit, piece, size) || piece.empty()) return false;
    offset_ += piece.size();
    return true;
}

void RootLineReader::keepPartial(const char* data, std::size_t size) {
    if (dropping_) return;
    if (partial_.size() + size > longestLine_) {
        partial_.clear();
        dropping_ = true;
        return;
    }
    partial_.append(data, size);
}

}  // namespace quorvane
