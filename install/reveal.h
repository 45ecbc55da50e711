#pragma once
// Showing a file in the Finder, through the system's `open`, as the user
// running the installer: the technician finds the installer log to send it.

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace quorvane {

// Runs /usr/bin/open with these arguments, in this process's account, within
// a time limit.
using OpenRunner = std::function<ProcessResult(const std::vector<std::string>& arguments)>;
ProcessResult runOpen(const std::vector<std::string>& arguments);

// Selects the file in a Finder window (`open -R PATH`). Only a full path is
// handed on; the error says, in the page's language, why it failed and
// where the file is.
Error revealInFinder(const std::string& path, const OpenRunner& open);

}  // namespace quorvane
