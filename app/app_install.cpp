// The installation as the page starts it: the application object hands the
// installation its real collaborators and its own event channel. A
// registration that failed can be sent again from the summary.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app.h"

#include "artefacts.h"
#include "client_config.h"
#include "installer_log.h"
#include "install_script.h"
#include "orchestration.h"
#include "password.h"
#include "process.h"
#include "progress.h"
#include "shell.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

ElevatedRunResult runWithAdministratorRights(const std::string& statement) {
    // osascript shows the administrator prompt and runs the statement as
    // root; only its error output matters (a refused prompt says so there).
    // The application's end is told while it runs.
    StartedProcess osascript =
        startElevatedRun([&] { return startProcess(tool_paths::osascript, {"-e", statement}, Capture::StandardError); });
    ProcessResult run = finishProcess(osascript);
    elevatedRunEnded();
    return ElevatedRunResult{!run.succeeded(), run.error.text(), run.output};
}

// Counts a running installation (or registration retry) for as long as it
// lives: quitting while one runs asks first.
class Running {
public:
    explicit Running(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    std::atomic<int>& count_;
};

// Holds the system's activity for as long as it lives, and says so in the
// installer log. Without it macOS puts a covered window's installer in App
// Nap (its timers slow down: the progress rows come late) and an idle Mac
// may sleep in the middle of the root script.
class ActivityHeld {
public:
    explicit ActivityHeld(std::string logPath)
        : logPath_(std::move(logPath)), hold_(shell::holdActivity("Instalando e registrando o RustDesk")) {
        logToFile(logPath_, "atividade mantida: " + hold_->effect());
    }
    ~ActivityHeld() {
        hold_.reset();
        logToFile(logPath_, "atividade liberada");
    }
    ActivityHeld(const ActivityHeld&) = delete;
    ActivityHeld& operator=(const ActivityHeld&) = delete;

private:
    std::string logPath_;
    std::unique_ptr<shell::ActivityHold> hold_;
};

}  // namespace

void App::watchInstallation(const std::string& rootFolder, StopSignal stop) {
    const std::string logPath = settings_.installerLogPath;
    quorvane::watchInstallation(
        rootFolder, std::move(stop), [this](const StepEvent& event) { sendEvent(install_steps::event, toJson(event)); },
        [logPath](const std::string& line) { appendLogLine(logPath, line); });
}

InstallTools App::installTools() {
    InstallTools tools;
    tools.checkSystem = [this] { return SystemCheck(); };
    tools.generatePassword = [](int length) { return generatePassword(static_cast<std::size_t>(length)); };
    tools.renderScript = [this](const ScriptPlace& place, const std::string& password) {
        return installScript(settings_, place, password);
    };
    tools.startProgressWatcher = [this](const std::string& rootFolder) {
        // The watcher is never waited for: the run raises its stop signal and
        // moves on; the watcher ends after one final poll.
        StopSignal stop;
        std::thread([this, rootFolder, stop] { watchInstallation(rootFolder, stop); }).detach();
        return std::function<void()>([stop] { stop.raise(); });
    };
    tools.runElevated = runWithAdministratorRights;
    tools.summarizeProgress = summarizeProgress;
    tools.verifyPasswordSet = [] {
        PasswordCheck check = quorvane::verifyPasswordSet();
        return PasswordFileCheck{check.found, check.path};
    };
    tools.registerDevice = [this](const std::string& rdId, const std::string& aliasText, std::int64_t group,
                                  const std::string& name, const std::string& roleText, const std::string& password) {
        return registerDevice(rdId, aliasText, group, name, roleText, password);
    };
    tools.sendStep = [this](const StepEvent& event) { sendEvent(install_steps::event, toJson(event)); };
    tools.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    tools.stepTitle = [](int step) { return stepTitle(step); };
    return tools;
}

InstallPlace App::installPlace() const {
    InstallPlace place;
    place.privateBase = userTemporaryFolder();
    place.installerLogPath = settings_.installerLogPath;
    place.image = dmgBytes_;
    place.imageDigest = imageDigest_;
    return place;
}

InstallResult App::StartInstall(const std::string& alias, std::int64_t groupId, const std::string& groupName,
                                const std::string& role) {
    Running running(installsRunning_);
    {
        // A new installation makes a new machine password: whatever an
        // earlier one kept for a retry no longer applies.
        std::lock_guard<std::mutex> lock(retryMutex_);
        retry_.reset();
        ++installations_;
    }
    // Held from the start of the elevated run (the log of this installation
    // has begun by then) to the end of the registration, whichever way the
    // installation ends.
    std::optional<ActivityHeld> held;
    InstallTools tools = installTools();
    tools.runElevated = [&held, logPath = settings_.installerLogPath](const std::string& statement) {
        held.emplace(logPath);
        return runWithAdministratorRights(statement);
    };
    std::optional<RegistrationRetry> kept;
    InstallResult result = runInstallation(installPlace(), tools, InstallRequest{alias, groupId, groupName, role}, &kept);
    held.reset();
    std::lock_guard<std::mutex> lock(retryMutex_);
    retry_ = std::move(kept);
    return result;
}

RetryResult App::RetryRegistration() {
    RegistrationRetry attempt;
    std::uint64_t installation = 0;
    {
        std::lock_guard<std::mutex> lock(retryMutex_);
        if (retrying_) return {{}, Error::failure("uma nova tentativa de registro já está em andamento")};
        if (!retry_.has_value()) {
            return {{}, Error::failure("não há registro a tentar de novo: a última instalação não chegou a "
                                       "registrar a máquina, ou já a registrou")};
        }
        attempt = *retry_;
        installation = installations_;
        retrying_ = true;
    }
    Running running(installsRunning_);
    RegistrationAnswer answer;
    InstallResult result;
    {
        ActivityHeld held(settings_.installerLogPath);
        result = retryRegistration(installPlace(), installTools(), attempt, answer);
    }
    std::lock_guard<std::mutex> lock(retryMutex_);
    retrying_ = false;
    if (installation == installations_) {
        if (answer.registered) {
            retry_.reset();
        } else {
            retry_ = std::move(attempt);
        }
    }
    return {std::move(result), {}, answer.sessionRefused};
}

}  // namespace quorvane
