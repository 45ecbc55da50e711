#pragma once
// Reading what the root script wrote for the installer in root's folder of
// the installation. What the summary calls passed and what the catalogue
// records come from these files, so each read first checks, on the
// descriptors it opened, that the folder and the file are root's: not links,
// closed to writes by group and others, the file a regular one. The
// installer only ever reads there; it never writes, walks or removes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"

namespace quorvane {

// The names root gives its files in the folder.
inline constexpr const char* kRootProgressName = "progress";
inline constexpr const char* kRootIdName = "rdid";
inline constexpr const char* kRootLogName = "install.log";

// Reads at most `limit` bytes of NAME in FOLDER from `offset` into `bytes`
// (replaced); `size` gets the file's whole size. An error says why nothing
// was read (missing, not root's, a link, not a regular file). Never blocks on a FIFO.
Error readRootFile(const std::string& folder, const std::string& name, std::uint64_t offset, std::size_t limit,
                   std::string& bytes, std::uint64_t& size);

// Complete lines of a file root appends to, read a piece at a time from where
// the last read left off: each line is handed over once, a line longer than
// `longestLine` is dropped whole, and reading stops for good after
// `totalLimit` bytes, so a flood costs neither memory nor time.
class RootLineReader {
public:
    RootLineReader(std::string folder, std::string name, std::size_t longestLine, std::uint64_t totalLimit);

    // Reads what was added since the last call; calls `line` for each new
    // complete line, without its line feed. Unreadable files give nothing.
    template <typename LineHandler>
    void readNew(LineHandler&& line) {
        std::string piece;
        while (nextPiece(piece)) splitPiece(piece, line);
    }

private:
    bool nextPiece(std::string& piece);
    template <typename LineHandler>
    void splitPiece(const std::string& piece, LineHandler& line) {
        std::size_t begin = 0;
        for (;;) {
            const std::size_t feed = piece.find('\n', begin);
            if (feed == std::string::npos) {
                keepPartial(piece.data() + begin, piece.size() - begin);
                return;
            }
            if (!dropping_ && partial_.size() + (feed - begin) <= longestLine_) {
                partial_.append(piece, begin, feed - begin);
                line(partial_);
            }
            partial_.clear();
            dropping_ = false;
            begin = feed + 1;
        }
    }
    void keepPartial(const char* data, std::size_t size);

    std::string folder_;
    std::string name_;
    std::size_t longestLine_;
    std::uint64_t totalLimit_;
    std::uint64_t offset_ = 0;
    std::string partial_;    // the start of a line whose line feed has not come yet
    bool dropping_ = false;  // the line being read is already too long
};

}  // namespace quorvane
