#pragma once
// How deep the first JSON value of a text nests, found by one linear scan
// before any parser builds a value from it. Building, copying, comparing and
// writing a JSON value recurse once per level, so a value read from outside
// (the catalogue's answers, the page's messages) that nests thousands of
// levels deep would overflow a thread's stack (512 KiB on a macOS secondary
// thread). Nothing we exchange nests more than a handful of levels.

#include <cstddef>
#include <string_view>

namespace quorvane {

// The deepest nesting of arrays and objects a value read from outside may
// have; the outermost array or object is level 1.
inline constexpr std::size_t maxJsonDepth = 64;

// True when the first value of text (leading white space skipped) nests
// arrays and objects deeper than maxJsonDepth. Brackets inside strings do
// not count. The text need not be valid JSON: the scan only counts, and the
// parser that runs afterwards judges the rest. The scan stops where the
// first value ends, as the readers that take only the first value do.
inline bool nestsTooDeep(std::string_view text) {
    // nlohmann's reader skips a UTF-8 byte order mark at the start.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote included
            } else if (c == '"') {
                inString = false;
                if (depth == 0) return false;  // the first value was a string
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            // A close without an open is the parser's error to report.
            if (depth == 0 || --depth == 0) return false;
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;  // the first value is a scalar
        }
    }
    return false;
}

}  // namespace quorvane
