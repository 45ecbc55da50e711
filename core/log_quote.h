#pragma once
// Quoting of texts inside installer log lines: the text between double
// quotes, with quotes and backslashes escaped and anything a reader could not
// see written as an escape sequence. Printable letters, accented ones
// included, stand as they are.

#include <string>
#include <string_view>

namespace quorvane {

std::string quoteForLog(std::string_view text);

}  // namespace quorvane
