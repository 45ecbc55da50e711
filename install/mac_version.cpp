#include "mac_version.h"

#include <chrono>
#include <cstddef>

#include "process.h"
#include "text.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

// sw_vers answers at once; one that hangs must not hold the page's call for ever.
constexpr std::chrono::seconds kToolTimeLimit{10};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of one to four digits at `at`; moves `at` past it.
bool readNumber(std::string_view text, std::size_t& at, int& value) {
    std::size_t start = at;
    value = 0;
    while (at < text.size() && isDigit(text[at]) && at - start < 4) value = value * 10 + (text[at++] - '0');
    return at > start && (at == text.size() || !isDigit(text[at]));
}

}  // namespace

MacVersion parseMacVersion(std::string_view text) {
    text = trimWhiteSpace(text);
    std::size_t at = 0;
    int parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        if (!readNumber(text, at, parts[count])) return {};
        ++count;
        if (at == text.size()) break;
        if (text[at] != '.') return {};
        ++at;
    }
    if (at != text.size() || parts[0] < 10) return {};
    return MacVersion{true, parts[0], parts[1], parts[2], std::string(text)};
}

bool isOlderThan(const MacVersion& version, const MacVersion& other) {
    if (!version.known || !other.known) return false;
    if (version.major != other.major) return version.major < other.major;
    if (version.minor != other.minor) return version.minor < other.minor;
    return version.patch < other.patch;
}

MacVersion currentMacVersion() {
    ProcessResult run = runProcess(tool_paths::swVers, {"-productVersion"}, Capture::StandardOutput, kToolTimeLimit);
    if (!run.succeeded()) return {};
    return parseMacVersion(run.output);
}

}  // namespace quorvane
