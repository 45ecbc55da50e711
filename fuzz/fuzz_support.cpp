#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace fuzzing {
namespace {

std::string folder;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void removeFolder() {
    if (!folder.empty()) ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

const std::string& scratchFolder() {
    if (folder.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvane-fuzz.XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
        folder = pattern;
        std::atexit(removeFolder);
    }
    return folder;
}

void writeWholeFile(const std::string& path, std::string_view content) {
    // A new file each time: truncating one that holds data makes ext4 flush
    // it to disk at close, which would slow every run to the disk's pace.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot open a scratch file");
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t got = ::write(fd, content.data() + written, content.size() - written);
        FUZZ_CHECK(got > 0, "cannot write a scratch file");
        written += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

std::size_t wellFormedLength(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t offset) -> int {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : -1;
    };
    auto cont = [&](std::size_t offset, unsigned char low = 0x80, unsigned char high = 0xBF) {
        const int b = byte(offset);
        return b >= 0 && continuation(static_cast<unsigned char>(b), low, high);
    };
    const int lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (lead == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = wellFormedLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace fuzzing
