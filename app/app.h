#pragma once
// The application object: the little state the host keeps during one run,
// and the five operations the wizard page may call.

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
#include "progress.h"
#include "records.h"
#include "settings.h"

namespace quorvane {

// Sends one named event with one payload value to the page. Given by the
// shell's start-up hook; safe to call from any thread.
using EventEmitter = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

struct Credentials {
    std::string token;      // bearer token of the last successful login
    std::string loginUser;  // user name of that login
};

struct GroupsResult {
    std::optional<std::vector<Group>> groups;  // no list: the page receives null
    Error error;                                // set: the page's call is rejected
};

class App {
public:
    App(Settings settings, std::span<const unsigned char> dmgBytes);

    // The shell's start-up hook: keeps the handle for later events.
    void onStartup(EventEmitter emitter);

    // Operations bound to the page.
    LoginResult Login(const std::string& user, const std::string& password, const std::string& code);
    GroupsResult FetchGroups();
    bool CheckExisting() const;
    std::string GetVersion() const;
    InstallResult StartInstall(const std::string& alias, std::int64_t groupId, const std::string& groupName,
                               const std::string& role);

    // Not bound to the page.
    // True while a StartInstall call runs: quitting then loses the
    // machine's registration, so the window asks first.
    bool installing() const { return installsRunning_ > 0; }
    void pollProgress(const std::string& progressPath, StopSignal stop);
    bool registerDevice(const std::string& rdId, const std::string& alias, std::int64_t groupId,
                        const std::string& groupName, const std::string& role, const std::string& machinePassword);
    void emit(const std::string& name, const nlohmann::ordered_json& payload) const;

    // token and loginUser are read and replaced as one unit; the lock is held
    // only while the pair is copied, never across a request.
    Credentials credentials() const;
    void replaceCredentials(Credentials fresh);

    const Settings& settings() const { return settings_; }
    std::span<const unsigned char> dmgBytes() const { return dmgBytes_; }

private:
    const Settings settings_;
    mutable std::mutex ctxMutex_;
    EventEmitter ctx_;
    const std::span<const unsigned char> dmgBytes_;  // where it lies in the executable
    mutable std::mutex credentialsMutex_;
    Credentials credentials_;
    std::atomic<int> installsRunning_{0};
};

}  // namespace quorvane
