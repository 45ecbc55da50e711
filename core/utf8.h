#pragma once
// Reading UTF-8 one sequence at a time, for the writers that must escape or
// replace what is not valid.

#include <cstddef>
#include <string_view>

namespace quorvane {

// Length of the well-formed UTF-8 sequence starting at text[at], or 0 when the
// bytes there are not one (stray continuation byte, truncated sequence,
// overlong form, surrogate, or beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes at text[at].
char32_t utf8CodePoint(std::string_view text, std::size_t at, std::size_t length);

}  // namespace quorvane
