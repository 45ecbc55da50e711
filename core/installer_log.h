#pragma once
// The installer log: one plain-text file in the user's own Logs folder
// (~/Library/Logs/Quorvane/installer.log), as macOS programs keep theirs.
// The installer writes it; root's lines reach it through the installer, which
// copies them from root's folder as it reads the progress. Each installation
// starts a new file and keeps the one before as installer.previous.log.

#include <ctime>
#include <string>
#include <string_view>

#include "error.h"

namespace quorvane {

// The log's path under a home folder, and the previous installation's.
std::string installerLogPathUnder(const std::string& home);
std::string previousInstallerLogPath(const std::string& logPath);

// Appends "[YYYY-MM-DD HH:MM:SS] [host] message\n" in local time with one
// write. Writes only to a regular file of this user's with a single name,
// never through a link; a missing log is created new (its folders too).
// Never reports a failure: a line that cannot be written is dropped.
void logToFile(const std::string& logPath, std::string_view message);

// Appends a line as it stands (root's lines carry their own stamps); the same
// rules as logToFile.
void appendLogLine(const std::string& logPath, std::string_view line);

// Starts the log of a new installation: the folders are made (0700) when
// missing, the log there moves to installer.previous.log, and a new log is
// created exclusively (0600), so nothing planted at the name is written.
// The error says why the new log could not be made.
Error startInstallerLog(const std::string& logPath);

// The host line for a message at a given time, in local time.
std::string formatLogLine(std::time_t when, std::string_view message);

}  // namespace quorvane
