// A small program built on the real shell library, with operations made for
// testing the bridge (echo, reject, wait, events sent from a background thread,
// throw, a quit that needs confirmation) and its own embedded page. Its
// window is driven over WebDriver.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "embedded.h"
#include "shell.h"

namespace {

using quorvane::Error;
using quorvane::shell::Json;
using quorvane::shell::Outcome;

std::mutex handleMutex;
std::shared_ptr<quorvane::shell::Handle> handle;

std::shared_ptr<quorvane::shell::Handle> currentHandle() {
    std::lock_guard<std::mutex> lock(handleMutex);
    return handle;
}

Outcome echo(const Json& args) { return {args, {}}; }

Outcome fail(const Json& args) {
    return {nullptr, Error::failure(args.empty() || !args[0].is_string() ? "falhou" : args[0].get<std::string>())};
}

// Sleep(ms): answers ms after that many milliseconds.
Outcome sleepFor(const Json& args) {
    const int ms = args.empty() || !args[0].is_number_integer() ? 0 : args[0].get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {ms, {}};
}

// EmitLater(name, [payload...], gapMs): answers at once; a background thread
// then emits each payload as an event of that name.
Outcome emitLater(const Json& args) {
    auto target = currentHandle();
    if (!target) return {nullptr, Error::failure("sem handle")};
    if (args.size() != 3 || !args[0].is_string() || !args[1].is_array() || !args[2].is_number_integer()) {
        return {nullptr, Error::failure("argumentos: nome, lista, intervalo")};
    }
    std::thread([target, name = args[0].get<std::string>(), payloads = args[1], gap = args[2].get<int>()] {
        for (const auto& payload : payloads) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            target->sendEvent(name, payload);
        }
    }).detach();
    return {true, {}};
}

// QuitLater(ms): a background thread asks the shell to quit.
Outcome quitLater(const Json& args) {
    auto target = currentHandle();
    if (!target) return {nullptr, Error::failure("sem handle")};
    const int ms = args.empty() || !args[0].is_number_integer() ? 0 : args[0].get<int>();
    std::thread([target, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        target->quit();
    }).detach();
    return {true, {}};
}

Outcome throwing(const Json&) { throw std::runtime_error("operação quebrou"); }

// SetQuitGuard(on): while on, quitting needs the page's confirmation, as
// during the installer's installation.
std::atomic<bool> quitGuard{false};
Outcome setQuitGuard(const Json& args) {
    quitGuard = !args.empty() && args[0].is_boolean() && args[0].get<bool>();
    return {quitGuard.load(), {}};
}

// The lines the window notes (its page's process ended, a page did not
// load), and "page loaded" for each page that calls PageLoaded(), go to the
// file BRIDGE_HOST_RECORD names: a WebDriver session ends with its page's
// process, so a test reads them there.
std::mutex recordMutex;
void record(const std::string& line) {
    const char* path = std::getenv("BRIDGE_HOST_RECORD");
    if (path == nullptr || *path == '\0') return;
    std::lock_guard<std::mutex> lock(recordMutex);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}
Outcome pageLoaded(const Json&) {
    record("page loaded");
    return {true, {}};
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::shell::Settings settings;
    settings.window.title = "Bridge test host";
    settings.window.width = 640;
    settings.window.height = 480;
    settings.assets = [](std::string_view path) -> std::optional<std::span<const unsigned char>> {
        const quorvane::EmbeddedFile* file = quorvane::findFrontendFile(path);
        if (file == nullptr) return std::nullopt;
        return file->bytes;
    };
    settings.onStartup = [](std::shared_ptr<quorvane::shell::Handle> started) {
        std::lock_guard<std::mutex> lock(handleMutex);
        handle = std::move(started);
    };
    settings.bindings = {
        {"App", "Echo", echo},         {"App", "Fail", fail},         {"App", "Sleep", sleepFor},
        {"App", "EmitLater", emitLater}, {"App", "QuitLater", quitLater}, {"App", "Throw", throwing},
        {"App", "SetQuitGuard", setQuitGuard}, {"App", "PageLoaded", pageLoaded}, {"Other", "Echo", echo},
    };
    settings.note = [](const std::string& line) { record("note: " + line); };
    settings.quitNeedsConfirmation = [] { return quitGuard.load(); };
    // As the installer: the end of the session ends the process at once.
    settings.onSessionEnd = [] {
        std::fflush(nullptr);
        _exit(EXIT_SUCCESS);
    };
    settings.automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;
    settings.applicationName = "bridge-host";
    settings.applicationVersion = "1.0.0";

    const Error error = quorvane::shell::run(settings);
    if (error) {
        std::fprintf(stderr, "bridge-host: %s\n", error.text().c_str());
        return EXIT_FAILURE;
    }
    std::fflush(nullptr);
    _exit(EXIT_SUCCESS);  // as the installer: never wait for a call still running
}
