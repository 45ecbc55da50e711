#pragma once
// One whole installation, from the machine password to the summary: prepares
// the installer's private files, runs the rendered script with administrator
// rights,
// forwards progress, checks the stored password, registers the machine and
// answers the rows the page shows. It never fails as a call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "artefacts.h"
#include "install_script.h"
#include "records.h"
#include "settings.h"
#include "system_check.h"

namespace quorvane {

struct InstallRequest {
    std::string alias;
    std::int64_t groupId = 0;
    std::string groupName;
    std::string role;
};

// How the elevated run ended.
struct ElevatedRunResult {
    bool failed = false;     // could not start, or ended with a non-zero status
    std::string errorText;   // e.g. "exit status 1"
    std::string errorOutput; // the administrator prompt's whole error output
};

// How one registration in the catalogue ended.
struct RegistrationAnswer {
    bool registered = false;
    bool sessionRefused = false;  // the catalogue no longer takes the login's token
};

struct PasswordFileCheck {
    bool found = false;
    std::string path;
};

// The collaborators of one installation, given by the application object so
// that each can be the real one or a test's.
struct InstallTools {
    // Whether this Mac can run the carried client; a Mac that cannot is
    // refused before anything else runs.
    std::function<SystemSupport()> checkSystem;
    std::function<std::string(int length)> generatePassword;
    std::function<std::string(const ScriptPlace& place, const std::string& machinePassword)> renderScript;
    // Starts watching root's folder of the installation in the background;
    // the returned callable raises the watcher's stop signal without waiting
    // for it.
    std::function<std::function<void()>(const std::string& rootFolder)> startProgressWatcher;
    // Runs the AppleScript statement through the administrator prompt.
    std::function<ElevatedRunResult(const std::string& statement)> runElevated;
    std::function<std::vector<SummaryItem>(const std::string& rootFolder)> summarizeProgress;
    std::function<PasswordFileCheck()> verifyPasswordSet;
    std::function<RegistrationAnswer(const std::string& rdId, const std::string& alias, std::int64_t groupId,
                                     const std::string& groupName, const std::string& role,
                                     const std::string& machinePassword)>
        registerDevice;
    std::function<void(const StepEvent&)> sendStep;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::string(int step)> stepTitle;
};

struct InstallPlace {
    std::string privateBase;                    // the account's temporary folder
    std::string rootBase = kRootFolderBase;     // where root makes its folder
    std::string installerLogPath;
    std::span<const unsigned char> image;
    std::string imageDigest;                    // SHA-256 of `image`, taken at build time
};

// What a run whose registration failed keeps, so that the registration can be
// sent again from the summary without installing again: the machine's ID,
// the technician's choices, the machine password the client was given and the
// rows the page was shown. It lives in memory only; nothing of it is written.
struct RegistrationRetry {
    std::string rdId;
    InstallRequest request;
    std::string machinePassword;
    std::vector<SummaryItem> rows;  // the five rows of the summary
};

// A Mac too old for the carried client gets one "Sistema" row: the log is
// emptied and says why, and nothing else runs (no password, no files, no
// administrator prompt). A client that answered something other than an ID
// is never registered and its answer is not shown as the machine's ID.
// `retry`, when given, receives what a registration that was attempted and
// failed needs to be tried again, and is emptied otherwise.
InstallResult runInstallation(const InstallPlace& place, const InstallTools& tools, const InstallRequest& request,
                              std::optional<RegistrationRetry>* retry = nullptr);

// Sends the registration and its confirmation again for a run whose
// registration failed, with what that run kept. Row 5 and the success follow
// the new outcome, and the installer log gets its lines (appended; the log is
// not emptied). `retry.rows` is updated to the answered rows. `answer` says
// whether it registered, or whether the catalogue refused the session (a new
// login may then try again).
InstallResult retryRegistration(const InstallPlace& place, const InstallTools& tools, RegistrationRetry& retry,
                                RegistrationAnswer& answer);

// The AppleScript statement that runs the script with administrator rights,
// with a prompt that names the installer and what it installs: root makes
// its folder, copies the script there and runs its copy only when it has the
// given digest (elevatedCommand).
std::string elevatedStatement(const std::string& rootFolder, const std::string& scriptPath,
                              const std::string& scriptDigest);

// True when the administrator prompt's error output says the technician
// refused it.
bool wasCancelledAtPrompt(const std::string& errorOutput);

}  // namespace quorvane
