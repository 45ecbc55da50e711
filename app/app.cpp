#include "app.h"

#include <sys/stat.h>

#include <utility>

#include "client_restart.h"
#include "installer_log.h"
#include "reveal.h"
#include "rosetta.h"

namespace quorvane {

App::App(Settings settings, std::span<const unsigned char> dmgBytes, std::string imageDigest)
    : settings_(std::move(settings)), dmgBytes_(dmgBytes), imageDigest_(std::move(imageDigest)) {}

void App::onStartup(PageEventSender sender) {
    std::lock_guard<std::mutex> lock(pageEventSenderMutex_);
    pageEventSender_ = std::move(sender);
}

void App::sendEvent(const std::string& name, const nlohmann::ordered_json& payload) const {
    PageEventSender sender;
    {
        std::lock_guard<std::mutex> lock(pageEventSenderMutex_);
        sender = pageEventSender_;
    }
    if (sender) sender(name, payload);
}

std::string App::GetVersion() const { return settings_.appVersion; }

bool App::CheckExisting() const {
    // stat follows links: a dangling link or any failure reads as absent.
    struct stat info {};
    return ::stat(settings_.rdBinaryPath.c_str(), &info) == 0;
}

// The system's version decides which permissions are listed; the pane opens
// as the user who runs the installer, from its own process.
PrivacyAdvice App::PrivacyPermissions() const { return privacyAdviceFor(currentMacVersion()); }

Error App::OpenPrivacyPane(const std::string& id) const { return openPrivacyPane(id, openWithSystem); }

SystemSupport App::SystemCheck() const {
    return systemSupportFor(currentMacVersion(), settings_.clientRelease, settings_.clientMinimumMacos,
                            runsTranslated());
}

// From the installer's own process, as the user: no administrator prompt.
Error App::RestartClient() const { return restartClientAgent(runProcess, settings_.installerLogPath); }

// As the user, from the installer's own process: the Finder of the
// technician's session shows the technician's own log.
Error App::ShowLog() const { return revealInFinder(settings_.installerLogPath, runOpen); }

void App::noteInLog(const std::string& line) const { logToFile(settings_.installerLogPath, line); }

Credentials App::credentials() const {
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return credentials_;
}

void App::replaceCredentials(Credentials fresh) {
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    credentials_ = std::move(fresh);
}

}  // namespace quorvane
