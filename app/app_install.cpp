// The installation as the page starts it: the application object hands the
// installation its real collaborators and its own event channel.

#include <thread>

#include "app.h"
#include "artefacts.h"
#include "client_config.h"
#include "install_script.h"
#include "orchestration.h"
#include "password.h"
#include "process.h"
#include "progress.h"

namespace quorvane {
namespace {

ElevatedRunResult runWithAdministratorRights(const std::string& scriptPath) {
    // osascript shows the administrator prompt and runs the script as root;
    // only its error output matters (a refused prompt says so there). The
    // application's end is told while it runs.
    StartedProcess osascript = startElevatedRun(
        [&] { return startProcess("osascript", {"-e", elevatedStatement(scriptPath)}, Capture::StandardError); });
    ProcessResult run = finishProcess(osascript);
    elevatedRunEnded();
    return ElevatedRunResult{!run.succeeded(), run.error.text(), run.output};
}

}  // namespace

void App::pollProgress(const std::string& progressPath, StopSignal stop) {
    quorvane::pollProgress(progressPath, std::move(stop),
                           [this](const StepEvent& event) { emit("install:step", toJson(event)); });
}

InstallResult App::StartInstall(const std::string& alias, std::int64_t groupId, const std::string& groupName,
                                const std::string& role) {
    struct Running {
        std::atomic<int>& count;
        explicit Running(std::atomic<int>& c) : count(c) { ++count; }
        ~Running() { --count; }
    } running(installsRunning_);

    InstallTools tools;
    tools.generatePassword = [](int length) { return generatePassword(static_cast<std::size_t>(length)); };
    tools.renderScript = [this](const std::string& image, const std::string& progress, const std::string& id,
                                const std::string& mount, const std::string& password) {
        return installScript(settings_, image, progress, id, mount, password);
    };
    tools.startProgressWatcher = [this](const std::string& progressPath) {
        // The watcher is never waited for: the run raises its stop signal and
        // moves on; the watcher ends after one final poll.
        StopSignal stop;
        std::thread([this, progressPath, stop] { pollProgress(progressPath, stop); }).detach();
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
    tools.emitStep = [this](const StepEvent& event) { emit("install:step", toJson(event)); };
    tools.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    tools.stepTitle = [](int step) { return stepTitle(step); };

    InstallPlace place;
    place.installerLogPath = settings_.installerLogPath;
    place.image = dmgBytes_;
    return runInstallation(place, tools, InstallRequest{alias, groupId, groupName, role});
}

}  // namespace quorvane
