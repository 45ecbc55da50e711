// Entry point: creates the application object with the embedded image and
// runs the window until the application quits.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "artefacts.h"
#include "bindings.h"
#include "embedded.h"
#include "quorvane/build_settings.h"
#include "settings.h"
#include "shell.h"

namespace {

// Ends the process here and now, at a quit or at the end of the session. A
// call from the page may still be running on its own detached thread (an
// installation blocked on the administrator prompt, a catalogue request),
// using `app` and the process's globals. Returning from main would destroy
// `app` and run static destructors under that thread, and joining it would
// wait for the installation. So _exit skips both, and the kernel ends every
// thread with it. First the installation's files: the rendered script holds
// the machine password and goes at once; the rest goes now too, or once the
// root script has ended if it is still running. An administrator prompt
// still waiting for its answer is closed (its osascript ended), so that none
// stays on the screen after the installer.
[[noreturn]] void endProcess() {
    quorvane::removeArtefactsAtExit();
    std::fflush(nullptr);
    _exit(EXIT_SUCCESS);
}

quorvane::shell::Settings windowSettings(quorvane::App& app, bool automation) {
    quorvane::shell::Settings s;
    s.window.title = "Instalador Quorvane";
    s.window.width = 860;
    s.window.height = 620;
    s.window.minWidth = 750;
    s.window.minHeight = 550;
    s.window.resizable = true;

    s.mac.titlebarAppearsTransparent = true;
    s.mac.hideTitle = true;
    s.mac.hideTitleBar = false;
    s.mac.fullSizeContent = true;
    s.mac.useToolbar = true;
    s.mac.hideToolbarSeparator = true;
    s.mac.webviewIsTransparent = false;
    s.mac.windowIsTranslucent = false;
    s.mac.aboutTitle = "Quorvane Installer";
    // The bundle's Info.plist carries the same notice.
    s.mac.aboutMessage = std::string("Instalador customizado Quorvane para macOS.\n") + quorvane::build::copyright;

    s.assets = [](std::string_view path) -> std::optional<std::span<const unsigned char>> {
        const quorvane::EmbeddedFile* file = quorvane::findFrontendFile(path);
        if (file == nullptr) return std::nullopt;
        return file->bytes;
    };
    s.onStartup = [&app](std::shared_ptr<quorvane::shell::Handle> handle) {
        app.onStartup([handle](const std::string& name, const nlohmann::ordered_json& payload) {
            handle->sendEvent(name, payload);
        });
    };
    s.bindings = quorvane::bindApp(app);
    // Quitting during an installation loses the machine's registration and
    // the password it was given: the page asks first. The end of the
    // session asks nothing and never waits.
    s.quitNeedsConfirmation = [&app] { return app.installing(); };
    s.onSessionEnd = [] { endProcess(); };
    s.note = [&app](const std::string& line) { app.noteInLog(line); };
    s.automation = automation;
    s.applicationName = "quorvane-installer";
    s.applicationVersion = app.GetVersion();
    return s;
}

// Only a build made for tests knows the option; a release build takes no
// argument at all.
bool automationRequested(int argc, char** argv) {
    if (!quorvane::build::automation) return false;
    return argc == 2 && std::strcmp(argv[1], "--automation") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::App app(quorvane::buildSettings(), quorvane::embeddedImage(), std::string(quorvane::embeddedImageDigest()));
    const quorvane::Error error = quorvane::shell::run(windowSettings(app, automationRequested(argc, argv)));
    if (error) {
        std::fprintf(stderr, "quorvane-installer: %s\n", error.text().c_str());
        return EXIT_FAILURE;
    }
    endProcess();  // the window has closed, or the page asked to quit
}
