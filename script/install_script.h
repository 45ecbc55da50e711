#pragma once
// The elevated script of one installation: the fixed template with the values
// of its header filled in, each as one single-quoted shell word, and the shell
// command the administrator statement runs, which starts only that script.

#include <string>

#include "error.h"
#include "settings.h"

namespace quorvane {

// The template as it was built into the executable (a real bash file with
// empty values in its header).
const std::string& installScriptTemplate();

// Quotes a value as one single-quoted shell word: bash reads it literally.
std::string shellQuote(const std::string& value);

// What one installation's script is told besides the settings.
struct ScriptPlace {
    std::string rootFolder;    // the folder root makes for this run, e.g. /private/var/run/quorvane.<token>
    std::string imageSource;   // the installer's copy of the client image (in the user's private folder)
    std::string imageDigest;   // SHA-256 of the carried image, 64 hex digits
    std::string imageSize;     // its size in bytes: root reads no more of the installer's copy
    std::string installerPid;  // the installer's process: root's folder goes once it has ended
};

// The rendered script. The client executable, server host, server key,
// catalogue origin and the client's Team ID come from the settings; the rest are this installation's
// own. Never fails.
std::string installScript(const Settings& settings, const ScriptPlace& place, const std::string& machinePassword);

// The same with a template given as text, which installScript's is: the
// script tests render altered copies of the template through it. Fails when
// the text lacks one of the header's empty assignments, in order.
Error renderInstallScript(const std::string& templateText, const Settings& settings, const ScriptPlace& place,
                          const std::string& machinePassword, std::string& script);

// The name of root's copy of the script inside its folder.
inline constexpr const char* kRootScriptName = "install.sh";

// Root reads at most this much of the installer's copy of the script (the
// rendered script is a few tens of kilobytes).
inline constexpr long kLongestScript = 1024 * 1024;

// Exit statuses of the command below when it refuses to run the script.
inline constexpr int kRootFolderExists = 90;   // root's folder name was already taken
inline constexpr int kScriptAltered = 91;      // the copy does not have the rendered script's digest

// The /bin/sh command the administrator prompt runs as root: it makes root's
// folder (refusing a name that exists), copies the script there, removes the
// user's copy (it holds the machine password), and runs root's copy only when
// it has the digest the installer took when it wrote the script (else the
// copy and the folder go again). Every path
// is a single-quoted word and every program is named by its full path.
std::string elevatedCommand(const std::string& rootFolder, const std::string& scriptPath,
                            const std::string& scriptDigest);

}  // namespace quorvane
