#pragma once
// The desktop web-view shell: one window that shows the embedded page, and
// the bridge through which the page calls bound operations, receives events
// and asks to quit. One interface; each platform has its own backend
// (gtk/ on Linux, cocoa/ on macOS).

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quorvane::shell {

using Json = nlohmann::ordered_json;

struct WindowSettings {
    std::string title;
    int width = 800;  // initial size
    int height = 600;
    int minWidth = 0;  // 0: no minimum
    int minHeight = 0;
    int maxWidth = 0;  // 0: no maximum
    int maxHeight = 0;
    bool resizable = true;
    bool frameless = false;
    bool startHidden = false;
    bool fullscreen = false;
    bool alwaysOnTop = false;
    bool hideOnClose = false;  // hide the window instead of ending the application
};

// Applied by the macOS backend only. The GTK backend ignores every field of
// this struct: Linux has no title-bar flags of this kind, no About box and no
// standard application menu bar.
struct MacSettings {
    bool titlebarAppearsTransparent = false;
    bool hideTitle = false;
    bool hideTitleBar = false;
    bool fullSizeContent = false;
    bool useToolbar = false;
    bool hideToolbarSeparator = false;
    bool webviewIsTransparent = false;
    bool windowIsTranslucent = false;
    std::string aboutTitle;
    std::string aboutMessage;
};

// The answer of one bound operation: a JSON value, or an error whose text
// rejects the page's promise.
struct Outcome {
    Json value;
    Error error;
};

// A bound operation receives the JSON array of the page's positional
// arguments. It runs on a thread of its own, never on the window's thread.
using Operation = std::function<Outcome(const Json& args)>;

// Reachable from the page as window.<object>.<method>(...).
struct Binding {
    std::string object;
    std::string method;
    Operation run;
};

// The running shell, as host code sees it. Both calls are safe from any
// thread, and after the window has gone they do nothing.
class Handle {
public:
    virtual ~Handle() = default;
    // Calls every window.shell.on(name, fn) handler with the payload.
    virtual void sendEvent(const std::string& name, const Json& payload) = 0;
    // Ends the shell's run, as if the window had been closed.
    virtual void quit() = 0;
};

// Sent to the page, with a null payload, instead of quitting when a quit
// needs the user's confirmation (Settings::quitNeedsConfirmation).
inline constexpr std::string_view quitConfirmationEvent = "shell:confirm-quit";

// Gives the bytes of one page file by its path inside the page folder
// ("index.html", "css/x.css"), or nothing when there is no such file.
using AssetLookup = std::function<std::optional<std::span<const unsigned char>>(std::string_view path)>;

struct Settings {
    WindowSettings window;
    MacSettings mac;
    AssetLookup assets;
    // Called once, on a thread of its own, as the window is created.
    std::function<void(std::shared_ptr<Handle>)> onStartup;
    std::vector<Binding> bindings;
    // Asked on the window's thread, each time the user asks to quit (closes
    // the window, chooses Quit, or the page calls window.shell.quit() or
    // window.close()); must answer at once. True: the shell does not quit, brings the window
    // forward and sends the page quitConfirmationEvent; it quits once the
    // page calls window.shell.quit({confirmed: true}). Handle::quit() and
    // the end of the session never ask.
    std::function<bool()> quitNeedsConfirmation;
    // Called on the window's thread when the user's session ends (macOS: log
    // out, restart, shut down; both: SIGTERM, SIGHUP, or SIGINT), instead
    // of asking anything. It is meant to end the process there: the system
    // waits for nobody. If it returns, or is not set, the run ends as after
    // a quit (on macOS AppKit then ends the process itself).
    std::function<void()> onSessionEnd;
    // Called on the window's thread with one line for the installer's log:
    // the page's web process has ended (the page is then loaded again), or
    // a page failed to load. A blank window leaves no other trace.
    std::function<void(const std::string&)> note;
    // Let a WebDriver automation session drive the window (test builds only).
    bool automation = false;
    std::string applicationName;  // reported to an automation session
    std::string applicationVersion;
};

// Keeps the system from slowing or suspending the application while work
// the user started runs (an installation): on macOS, no App Nap and no idle
// sleep of the Mac; the Linux window has nothing of the kind to hold. The
// hold ends when this object is destroyed. Safe on any thread, with or
// without a window.
class ActivityHold {
public:
    virtual ~ActivityHold() = default;
    // What the hold keeps off on this platform, in words for the
    // installer's log.
    virtual std::string effect() const = 0;
};

// Begins a hold; `reason` names it to the system's tools (macOS: `pmset -g
// assertions` lists it while it lasts).
std::unique_ptr<ActivityHold> holdActivity(const std::string& reason);

// When the page's web process ends, the window loads the page again (at
// most maxPageReloads times in one run; answers meant for the lost page are
// dropped). Until a page has loaded again, a quit asks nobody: there is no
// page to ask.
inline constexpr int maxPageReloads = 3;

// Opens the window and runs until the application ends: the window is
// closed, the page calls window.shell.quit(), or Handle::quit() is called
// (each subject to quitNeedsConfirmation but the last), or the session ends.
// Gives an error when the window cannot be opened (no display, for example).
//
// Calls still in progress are not waited for: their threads are detached
// and may still be running when run() returns. The caller must then end the
// process without unwinding the objects those calls use (see app/main.cpp).
Error run(const Settings& settings);

}  // namespace quorvane::shell
