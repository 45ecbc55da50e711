#pragma once
// Where the remote-desktop client keeps its password file for the logged-in
// user, and the host's own check, after the elevated script, that a password
// was stored there. Everything runs as the installer's user and only reads.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The user at the console ("stat -f%Su /dev/console"), else USER; empty
// when neither names anyone other than root.
std::string getConsoleUser();

// The user's home from the directory service ("dscl . -read /Users/NAME
// NFSHomeDirectory"), else "/Users/NAME"; empty for an empty name.
std::string getUserHome(const std::string& name);

// The console user's home, HOME and "/var/root", in that order, without
// empty or repeated entries (compared as written).
std::vector<std::string> candidateHomes();

// For each candidate home, the client's password file in its two folders.
std::vector<std::string> getPasswordConfigPaths();

struct PasswordCheck {
    bool found = false;
    std::string path;  // the file that holds the password; empty when none
};

// The first password file with a "password" line of a non-empty value.
PasswordCheck verifyPasswordSet();

// Whether a password file's text holds such a line: trimmed, "password" as
// its first eight bytes, an "=", and after the first "=" a trimmed value that
// is neither empty nor an empty quoted text.
bool textSetsPassword(std::string_view content);

// Joins two path pieces with one "/" and cleans the result lexically:
// repeated and trailing separators dropped, "." and ".." resolved.
std::string joinPath(const std::string& base, const std::string& rest);

}  // namespace quorvane
