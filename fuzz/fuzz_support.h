#pragma once
// Shared helpers of the fuzz targets: a check that aborts with a message
// (libFuzzer then saves the input), a private scratch folder, and a
// well-formedness rule for UTF-8 written independently of the product's.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// How deep a parsed value nests arrays and objects (a scalar: 0, [] or {}:
// 1), counted on the value itself, not on its text. Fuzz inputs are small,
// so the recursion stays shallow.
inline std::size_t jsonDepth(const nlohmann::json& value) {
    if (!value.is_array() && !value.is_object()) return 0;
    std::size_t deepest = 0;
    for (const auto& element : value) deepest = std::max(deepest, jsonDepth(element));
    return deepest + 1;
}

}  // namespace fuzzing
