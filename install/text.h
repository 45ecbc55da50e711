#pragma once
// Small text and file helpers shared by the install pipeline.

#include <string>
#include <string_view>

namespace quorvane {

// Drops ASCII white space (blank, tab, line feed, carriage return, vertical
// tab, form feed) from both ends.
std::string_view trimWhiteSpace(std::string_view text);

// Reads a whole regular file into `content`. Anything else at the path (a
// FIFO, a device, a folder) counts as unreadable, so a read never hangs.
bool readRegularFile(const std::string& path, std::string& content);

}  // namespace quorvane
