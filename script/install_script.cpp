#include "install_script.h"

#include <array>
#include <string_view>
#include <utility>

namespace quorvane {

extern const char* const embeddedInstallScriptTemplate;  // generated from install.sh

const std::string& installScriptTemplate() {
    static const std::string text(embeddedInstallScriptTemplate);
    return text;
}

std::string shellQuote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

std::string installScript(const Settings& settings, const std::string& imagePath,
                          const std::string& progressPath, const std::string& idPath,
                          const std::string& mountFolder, const std::string& machinePassword) {
    const std::array<std::pair<std::string_view, const std::string*>, 11> header{{
        {"LOG_FILE", &settings.installerLogPath},
        {"DMG_PATH", &imagePath},
        {"RD_SERVER", &settings.rdServerHost},
        {"RD_KEY", &settings.rdServerKey},
        {"API_BASE", &settings.apiBaseURL},
        {"MACHINE_PASS", &machinePassword},
        {"PROGRESS_FILE", &progressPath},
        {"RDID_FILE", &idPath},
        {"MOUNT_POINT", &mountFolder},
        {"RD_BIN", &settings.rdBinaryPath},
        {"CLIENT_TEAM_ID", &settings.clientTeamId},
    }};

    // The template's header holds each assignment with an empty value, in
    // this order: everything around those empty values is copied as it
    // stands, and each empty value is replaced by the quoted one.
    const std::string& text = installScriptTemplate();
    std::string script;
    script.reserve(text.size() + 1024);
    std::size_t cursor = 0;
    for (const auto& [name, value] : header) {
        const std::string line = "\n" + std::string(name) + "=''\n";
        const std::size_t at = text.find(line, cursor);
        if (at == std::string::npos) {
            continue;  // cannot happen with the built-in template (tested)
        }
        const std::size_t valueAt = at + 1 + name.size() + 1;
        script.append(text, cursor, valueAt - cursor);
        script += shellQuote(*value);
        cursor = valueAt + 2;
    }
    script.append(text, cursor, std::string::npos);
    return script;
}

}  // namespace quorvane
