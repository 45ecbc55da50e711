#pragma once
// Restarts the console user's client agent, so that privacy permissions
// granted after it started take effect: macOS applies Screen Recording and
// Input Monitoring only to a process started after the grant. The user may
// restart their own session's agent, so no administrator prompt is needed.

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

// Finds the console user (`stat -f%u /dev/console`) and restarts their agent
// (`launchctl kickstart -k gui/UID/com.carriez.RustDesk_server`), each with a
// 10 s limit. Each attempt and its outcome is appended to the installer log.
// The error says, in Portuguese, what failed.
Error restartClientAgent(const ToolRunner& run, const std::string& installerLogPath);

}  // namespace quorvane
