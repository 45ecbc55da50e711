#pragma once
// The application object: the little state the host keeps during one run,
// the five operations the wizard page may call, the check of this Mac the
// page makes at start, and the six its summary adds (the privacy
// permissions still to grant, their panes, the client restarted once they
// are granted, a registration tried again, its login renewed, the log shown).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "orchestration.h"
#include "privacy.h"
#include "progress.h"
#include "records.h"
#include "settings.h"
#include "system_check.h"

namespace quorvane {

// Sends one named event with one payload value to the page. Given by the
// shell's start-up hook; safe to call from any thread.
using PageEventSender = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

struct Credentials {
    std::string token;      // bearer token of the last successful login
    std::string loginUser;  // user name of that login
};

struct GroupsResult {
    std::optional<std::vector<Group>> groups;  // no list: the page receives null
    Error error;                                // set: the page's call is rejected
};

struct RetryResult {
    InstallResult result;
    Error error;  // set: nothing to retry, or a retry already running; the call is rejected
    bool loginRequired = false;  // the catalogue refused the session: LoginAgain, then retry
};

class App {
public:
    // `imageDigest`: the SHA-256 of `dmgBytes`, taken when the executable was built.
    App(Settings settings, std::span<const unsigned char> dmgBytes, std::string imageDigest = {});

    // The shell's start-up hook: keeps the handle for later events.
    void onStartup(PageEventSender sender);

    // Operations bound to the page.
    LoginResult Login(const std::string& user, const std::string& password, const std::string& code);
    GroupsResult FetchGroups();
    bool CheckExisting() const;
    std::string GetVersion() const;
    // Refused with one "Sistema" row, before anything runs, on a Mac older
    // than the carried client needs.
    InstallResult StartInstall(const std::string& alias, std::int64_t groupId, const std::string& groupName,
                               const std::string& role);
    // This Mac's version against the carried client's minimum.
    SystemSupport SystemCheck() const;

    // Operations the summary adds.
    PrivacyAdvice PrivacyPermissions() const;
    Error OpenPrivacyPane(const std::string& id) const;
    // Restarts the client agent of the installer's own login session, so
    // permissions granted after it started take effect.
    Error RestartClient() const;
    // Sends again the registration of the last installation, when it was
    // attempted and failed, with what that installation kept in memory.
    RetryResult RetryRegistration();
    // Signs in again as the user of the last login, with the password (and
    // the code, when asked): for a retry whose session the catalogue refused.
    LoginResult LoginAgain(const std::string& password, const std::string& code);
    // Shows the installer log in the Finder, as the user.
    Error ShowLog() const;

    // Not bound to the page.
    // True while a StartInstall call runs: quitting then loses the
    // machine's registration, so the window asks first.
    bool installing() const { return installsRunning_ > 0; }
    // One line of the window's own in the installer log (its page's
    // process ended, a page did not load).
    void noteInLog(const std::string& line) const;
    // Forwards root's progress to the page and root's log to the installer log.
    void watchInstallation(const std::string& rootFolder, StopSignal stop);
    RegistrationAnswer registerDevice(const std::string& rdId, const std::string& alias, std::int64_t groupId,
                        const std::string& groupName, const std::string& role, const std::string& machinePassword);
    // Sends one event to the page; before the shell has started, nothing.
    void sendEvent(const std::string& name, const nlohmann::ordered_json& payload) const;

    // token and loginUser are read and replaced as one unit; the lock is held
    // only while the pair is copied, never across a request.
    Credentials credentials() const;
    void replaceCredentials(Credentials fresh);

    const Settings& settings() const { return settings_; }
    std::span<const unsigned char> dmgBytes() const { return dmgBytes_; }

private:
    InstallTools installTools();
    InstallPlace installPlace() const;

    const Settings settings_;
    mutable std::mutex pageEventSenderMutex_;
    PageEventSender pageEventSender_;
    const std::span<const unsigned char> dmgBytes_;  // where it lies in the executable
    const std::string imageDigest_;
    mutable std::mutex credentialsMutex_;
    Credentials credentials_;

    // What a failed registration needs to be sent again: memory only, never
    // on disk or in the log, replaced by the next installation and dropped
    // once a registration succeeds.
    std::mutex retryMutex_;
    std::optional<RegistrationRetry> retry_;
    std::uint64_t installations_ = 0;  // tells a retry whether a newer installation replaced its data
    bool retrying_ = false;
    std::atomic<int> installsRunning_{0};
};

}  // namespace quorvane
