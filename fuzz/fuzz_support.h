#pragma once
// Shared helpers of the fuzz targets: a check that aborts with a message
// (libFuzzer then saves the input), a private scratch folder, and a
// well-formedness rule for UTF-8 written independently of the product's.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                       \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, \
                         what);                                                           \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace fuzzing {

// A folder of this process under $TMPDIR (else /tmp), removed at exit.
const std::string& scratchFolder();

// Writes `content` to `path` whole; aborts when it cannot.
void writeWholeFile(const std::string& path, std::string_view content);

// Length of the well-formed UTF-8 sequence at text[at] (Unicode's table of
// well-formed byte sequences), or 0 when none starts there.
std::size_t wellFormedLength(std::string_view text, std::size_t at);

// text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace fuzzing
