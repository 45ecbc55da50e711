#pragma once
// The version of macOS the installer runs on, as `sw_vers -productVersion`
// prints it ("10.13.6", "14.5").

#include <string>
#include <string_view>

namespace quorvane {

struct MacVersion {
    bool known = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string text;  // what was read, without surrounding white space; empty when unknown
};

// Reads "MAJOR.MINOR" or "MAJOR.MINOR.PATCH" (or a bare "MAJOR"), each part
// one to four digits, MAJOR 10 or more. Any other text gives an unknown
// version.
MacVersion parseMacVersion(std::string_view text);

// True when both are known and `version` comes before `other`; a missing
// part counts as 0 ("10.14" is "10.14.0").
bool isOlderThan(const MacVersion& version, const MacVersion& other);

// The running system's version, from `sw_vers -productVersion`; unknown when
// the tool fails.
MacVersion currentMacVersion();

}  // namespace quorvane
