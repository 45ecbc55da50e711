#include "reveal.h"

#include <chrono>

#include "text.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

// open returns once the Finder has the request; a system that never answers
// must not hold the summary's button for ever.
constexpr std::chrono::seconds kOpenTimeLimit{10};

}  // namespace

ProcessResult runOpen(const std::vector<std::string>& arguments) {
    return runProcess(tool_paths::open, arguments, Capture::StandardError, kOpenTimeLimit);
}

Error revealInFinder(const std::string& path, const OpenRunner& open) {
    // A relative path would be read against whatever folder open starts in.
    if (path.empty() || path.front() != '/') {
        return Error::failure("não foi possível mostrar o log no Finder: o caminho do log não é conhecido");
    }
    const ProcessResult run = open({"-R", path});
    if (run.succeeded()) return {};
    std::string why;
    if (run.timedOut) {
        why = ": o sistema não respondeu em " + std::to_string(kOpenTimeLimit.count()) + " s";
    } else {
        std::string said(trimWhiteSpace(run.output));
        if (said.empty()) said = run.error.text();
        why = " (" + said + ")";
    }
    return Error::failure("não foi possível mostrar o log no Finder" + why + ". O arquivo fica em " + path);
}

}  // namespace quorvane
