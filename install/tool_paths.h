#pragma once
// Every program of macOS the installer starts, by its full path, and the
// environment each is given. A bare name would be looked up in the PATH the
// installer inherited, and a Terminal's PATH can begin with a folder another
// account writes (Intel Homebrew's /usr/local/bin): a program planted there
// under one of these names would run in the technician's name, or rewrite
// the administrator statement before root runs it.

namespace quorvane::tool_paths {

inline constexpr const char* osascript = "/usr/bin/osascript";
inline constexpr const char* stat = "/usr/bin/stat";
inline constexpr const char* dscl = "/usr/bin/dscl";
inline constexpr const char* launchctl = "/bin/launchctl";
inline constexpr const char* open = "/usr/bin/open";
inline constexpr const char* swVers = "/usr/bin/sw_vers";

// The PATH every child is given: the one a Mac's own programs have.
inline constexpr const char* childPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// The only variables a child takes from the installer's environment, each
// when set: the programs above read the user's home and name, and the
// language of their messages. Nothing else reaches them (no DYLD_*, no
// TMPDIR, no inherited PATH).
inline constexpr const char* inheritedVariables[] = {"HOME", "USER", "LANG"};

}  // namespace quorvane::tool_paths
