#pragma once
// Restarts the client agent of the installer's own login session, so that
// privacy permissions granted after it started take effect: macOS applies
// Screen Recording and Input Monitoring only to a process started after the
// grant. The user may restart their own session's agent, so no
// administrator prompt is needed.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace quorvane {

// Runs one program and waits for it, at most `timeLimit`: runProcess in the
// product, a recording stand-in in tests.
using ToolRunner = std::function<ProcessResult(const std::string& program, const std::vector<std::string>& arguments,
                                               Capture capture, std::chrono::milliseconds timeLimit)>;

// Asks launchd which user's session the installer runs in (`launchctl
// manageruid`: 0 outside any user's, such as over ssh) and restarts that
// session's agent (`launchctl kickstart -k gui/UID/com.carriez.RustDesk_server`),
// each with a 10 s limit. The console's owner is not asked: with fast user
// switching it may be another account, and the permissions just granted
// belong to the technician's own session. Each attempt and its outcome is
// appended to the installer log. The error says, in Portuguese, what failed.
Error restartClientAgent(const ToolRunner& run, const std::string& installerLogPath);

}  // namespace quorvane
