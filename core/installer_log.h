#pragma once
// The installer log: one plain-text file shared by the host and the elevated
// script. Only an installation writes to it.

#include <ctime>
#include <string>
#include <string_view>

namespace quorvane {

// Appends "[YYYY-MM-DD HH:MM:SS] [host] message\n" in local time with one
// write. Never follows a symbolic link, writes only to a regular file, and
// never reports a failure: a line that cannot be written is dropped.
void logToFile(const std::string& logPath, std::string_view message);

// Creates or empties the log at the start of an installation and gives it
// mode 0666 exactly, so the root script and the user's processes can both
// append. Same rules as logToFile for links and non-regular files; failures
// are ignored.
void resetInstallerLog(const std::string& logPath);

// The host line for a message at a given time, in local time.
std::string formatLogLine(std::time_t when, std::string_view message);

}  // namespace quorvane
