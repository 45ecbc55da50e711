#include "client_config.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "process.h"
#include "text.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

constexpr const char* kPasswordFiles[] = {
    "Library/Preferences/com.carriez.RustDesk/RustDesk.toml",
    "Library/Application Support/RustDesk/config/RustDesk.toml",
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Lexical cleaning of a path: "//" and "/./" collapse, "dir/.." goes away,
// ".." above the root stays at the root, and an empty result is ".".
std::string cleanPath(const std::string& path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view element = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
            }
            continue;
        }
        kept.push_back(element);
    }
    std::string cleaned = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) cleaned += '/';
        cleaned.append(kept[i]);
    }
    return cleaned.empty() ? "." : cleaned;
}

bool isEmptyValue(std::string_view value) { return value.empty() || value == "\"\"" || value == "''"; }

// A line that sets a non-empty password: "password" as its first eight
// bytes, an "=", and a value after the first "=" that is not empty or an
// empty quoted text. The key is not otherwise checked.
bool setsPassword(std::string_view line) {
    line = trimWhiteSpace(line);
    if (line.size() < 8 || line.substr(0, 8) != "password") return false;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    return !isEmptyValue(trimWhiteSpace(line.substr(equals + 1)));
}

bool fileSetsPassword(const std::string& path) {
    std::string content;
    if (!readRegularFile(path, content)) return false;
    return textSetsPassword(content);
}

}  // namespace

bool textSetsPassword(std::string_view text) {
    while (true) {
        const std::size_t feed = text.find('\n');
        if (setsPassword(text.substr(0, feed))) return true;
        if (feed == std::string_view::npos) return false;
        text.remove_prefix(feed + 1);
    }
}

std::string joinPath(const std::string& base, const std::string& rest) {
    if (base.empty()) return cleanPath(rest);
    if (rest.empty()) return cleanPath(base);
    return cleanPath(base + "/" + rest);
}

std::string getConsoleUser() {
    ProcessResult stat = runProcess(tool_paths::stat, {"-f%Su", "/dev/console"}, Capture::StandardOutput);
    if (stat.succeeded()) {
        const std::string_view name = trimWhiteSpace(stat.output);
        if (!name.empty() && name != "root") return std::string(name);
    }
    std::string user = environment("USER");
    if (user.empty() || user == "root") return std::string();
    return user;
}

std::string getUserHome(const std::string& name) {
    if (name.empty()) return std::string();
    ProcessResult dscl =
        runProcess(tool_paths::dscl, {".", "-read", "/Users/" + name, "NFSHomeDirectory"}, Capture::StandardOutput);
    if (dscl.succeeded()) {
        // "NFSHomeDirectory: /Users/name"
        const std::string_view answer = trimWhiteSpace(dscl.output);
        const std::size_t colon = answer.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view home = trimWhiteSpace(answer.substr(colon + 1));
            if (!home.empty()) return std::string(home);
        }
    }
    return "/Users/" + name;
}

std::vector<std::string> candidateHomes() {
    std::vector<std::string> homes;
    auto add = [&homes](const std::string& home) {
        if (!home.empty() && std::find(homes.begin(), homes.end(), home) == homes.end()) homes.push_back(home);
    };
    const std::string user = getConsoleUser();
    if (!user.empty()) add(getUserHome(user));
    add(environment("HOME"));
    add("/var/root");
    return homes;
}

std::vector<std::string> getPasswordConfigPaths() {
    std::vector<std::string> paths;
    for (const std::string& home : candidateHomes()) {
        for (const char* file : kPasswordFiles) paths.push_back(joinPath(home, file));
    }
    return paths;
}

PasswordCheck verifyPasswordSet() {
    for (const std::string& path : getPasswordConfigPaths()) {
        if (fileSetsPassword(path)) return PasswordCheck{true, path};
    }
    return PasswordCheck{};
}

}  // namespace quorvane
