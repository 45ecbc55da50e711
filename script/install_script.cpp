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

Error renderInstallScript(const std::string& text, const Settings& settings, const ScriptPlace& place,
                          const std::string& machinePassword, std::string& script) {
    const std::array<std::pair<std::string_view, const std::string*>, 11> header{{
        {"ROOT_DIR", &place.rootFolder},
        {"IMAGE_SOURCE", &place.imageSource},
        {"IMAGE_SHA256", &place.imageDigest},
        {"IMAGE_SIZE", &place.imageSize},
        {"INSTALLER_PID", &place.installerPid},
        {"RD_SERVER", &settings.rdServerHost},
        {"RD_KEY", &settings.rdServerKey},
        {"API_BASE", &settings.apiBaseURL},
        {"MACHINE_PASS", &machinePassword},
        {"RD_BIN", &settings.rdBinaryPath},
        {"CLIENT_TEAM_ID", &settings.clientTeamId},
    }};

    // The template's header holds each assignment with an empty value, in
    // this order: everything around those empty values is copied as it
    // stands, and each empty value is replaced by the quoted one.
    script.clear();
    script.reserve(text.size() + 1024);
    std::size_t cursor = 0;
    for (const auto& [name, value] : header) {
        const std::string line = "\n" + std::string(name) + "=''\n";
        const std::size_t at = text.find(line, cursor);
        if (at == std::string::npos) {
            return Error::failure("the template has no line " + std::string(name) + "=''");
        }
        const std::size_t valueAt = at + 1 + name.size() + 1;
        script.append(text, cursor, valueAt - cursor);
        script += shellQuote(*value);
        cursor = valueAt + 2;
    }
    script.append(text, cursor, std::string::npos);
    return Error();
}

std::string installScript(const Settings& settings, const ScriptPlace& place, const std::string& machinePassword) {
    std::string script;
    // Cannot fail with the built-in template (tested).
    (void)renderInstallScript(installScriptTemplate(), settings, place, machinePassword, script);
    return script;
}

std::string elevatedCommand(const std::string& rootFolder, const std::string& scriptPath,
                            const std::string& scriptDigest) {
    const std::string folder = shellQuote(rootFolder);
    const std::string copy = shellQuote(rootFolder + "/" + kRootScriptName);
    const std::string source = shellQuote(scriptPath);
    const std::string exists = std::to_string(kRootFolderExists);
    const std::string altered = std::to_string(kScriptAltered);
    // A mask of 077 keeps root's copy, which holds the machine password,
    // root's alone; the folder itself is 0755, so the installer can read
    // the progress in it.
    return "umask 077; "
           "/bin/mkdir -m 0755 " + folder + " || { echo 'quorvane: root folder exists' >&2; exit " +
           exists + "; }; "
           "if [ -f " + source + " ] && [ ! -L " + source + " ]; then /usr/bin/head -c " +
           std::to_string(kLongestScript) + " < " + source + " > " + copy + "; fi; "
           "/bin/rm -f " + source + "; "
           "if [ \"$(/usr/bin/shasum -a 256 < " + copy + ")\" != " + shellQuote(scriptDigest + "  -") + " ]; then "
           "/bin/rm -f " + copy + "; /bin/rmdir " + folder + "; echo 'quorvane: script altered' >&2; exit " + altered +
           "; fi; "
           // -p: bash reads no BASH_ENV or ENV, and imports no function, from
           // whatever environment the prompt hands on (the script's own "#!"
           // line does not count when bash is named).
           "exec /bin/bash -p " + copy;
}

}  // namespace quorvane
