#pragma once
// The platform-neutral half of the shell: the page-side script, the messages
// the page posts, the scripts that answer it, and how page addresses map to
// the embedded files. Every backend uses these.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell.h"

namespace quorvane::shell::bridge {

// The only address the web view shows; the bridge answers nothing else.
inline constexpr std::string_view pageScheme = "app";
inline constexpr std::string_view pageHost = "localhost";
inline constexpr std::string_view pageOrigin = "app://localhost";
inline constexpr std::string_view startAddress = "app://localhost/index.html";

// The name the page script posts its messages to
// (window.webkit.messageHandlers.<name>); every backend registers it.
inline constexpr std::string_view messageHandlerName = "host";

// True for app://localhost/ and every address below it.
bool isPageAddress(std::string_view address);

// True for the page's origin given as its parts, the way WebKit reports the
// origin of a frame: scheme "app", host "localhost", no port (0).
bool isPageOrigin(std::string_view scheme, std::string_view host, long port);

// A random text, new for each window, that only the page script injected
// into the main frame puts into its messages. The web view reaches the
// message handler from every frame of the page, and WebKitGTK does not say
// which frame posted a message; a message without it is not the page's.
std::string newFrameToken();

// The script injected into the page's main frame before its own scripts.
std::string pageScript(const std::vector<Binding>& bindings, const std::string& frameToken);

// The page's uncaught script errors and rejected promises that reach the
// log in one page load, and how much of each line.
inline constexpr int maxPageErrors = 20;
inline constexpr std::size_t maxPageErrorTextBytes = 300;
inline constexpr std::size_t maxPageErrorSourceBytes = 120;

struct PageMessage {
    enum class Kind { call, quit, scriptError };
    Kind kind = Kind::quit;
    bool confirmed = false;  // quit only: the user has already said yes
    std::int64_t id = 0;     // call only
    std::string object;
    std::string method;
    Json args = Json::array();
    // scriptError only: the error's text, the file that raised it (empty
    // for a rejected promise) and where in it (0 when unknown).
    std::string text;
    std::string source;
    std::int64_t line = 0;
    std::int64_t column = 0;
};

// Reads one message posted by the page script, carrying `frameToken`.
// Anything else is an error, a message nesting deeper than maxJsonDepth
// included (refused before it is parsed).
Error parseMessage(std::string_view text, const std::string& frameToken, PageMessage& message);

const Binding* findBinding(const std::vector<Binding>& bindings, const std::string& object,
                           const std::string& method);

// Runs the operation; an exception it lets out becomes an error outcome.
Outcome invoke(const Binding& binding, const Json& args);

// Answers one call message: runs its operation on a detached thread of its
// own and hands the script that settles the page's promise to `deliver`, on
// that thread. An unknown operation, or no thread to spare, is answered at
// once, on the calling thread. Either way `deliver` runs exactly once and
// must itself carry the script over to the window's thread.
void startCall(const std::vector<Binding>& bindings, const PageMessage& message,
               std::function<void(std::string script)> deliver);

// Scripts that settle a call's promise and deliver an event in the page.
std::string settleScript(std::int64_t id, const Outcome& outcome);
std::string eventScript(const std::string& name, const Json& payload);

// The CSS custom property, on the page's document element, that tells the
// page how tall the band is that the window's title bar lays over its top
// (macOS: the transparent title bar and toolbar; 0 where nothing covers the
// page). The page keeps its controls below it.
inline constexpr std::string_view bandHeightProperty = "--shell-band-height";

// The script that sets bandHeightProperty to `height` CSS pixels (rounded
// up to a whole pixel; anything not above 0 reads as 0). It works from the
// start of the document, before the page's own scripts, and at any time
// after.
std::string bandScript(double height);

// What the window knows of its page's life: whether a page has loaded and
// can be asked before a quit, and how often the page was loaded again after
// its web process ended (at most maxPageReloads times).
class PageLife {
public:
    void started() {
        failed_ = false;
        scriptErrors_ = 0;
    }
    void failed() { failed_ = true; }
    // The load has ended; it showed the page unless it failed.
    void finished() { shown_ = !failed_; }
    // The web process has ended: no page until the next load. True when the
    // page is to be loaded again.
    bool ended();
    bool shown() const { return shown_; }
    // The installer log's line for a script error of the page: one for each
    // of the first maxPageErrors of a page load, one more saying that the
    // rest are left out, then nothing (empty).
    std::string scriptErrorNote(const PageMessage& error);

private:
    bool shown_ = false;
    bool failed_ = false;
    int reloads_ = 0;
    int scriptErrors_ = 0;
};

// The installer log's lines for the end of the page's web process (`cause`
// as the web view names it) and for a page that did not load: the same
// words on every platform.
std::string pageEndedNote(std::string_view cause, bool reloading);
// Hands a line to Settings::note, or to standard error without one.
void note(const Settings& settings, const std::string& line);
std::string pageLoadFailedNote(std::string_view address, std::string_view error);

// The page-folder file a request path names ("/" -> "index.html"), or
// nothing for a path that is malformed or tries to leave the folder.
std::optional<std::string> assetPath(std::string_view requestPath);

// The content type to serve a page file with, by its extension.
std::string contentType(std::string_view path);

// The Content-Security-Policy of every answer of the page's scheme. The page
// runs only its own files ('self' is app://localhost): no inline script,
// handler attribute or style attribute, nothing from anywhere else, no
// frame around it, no form posted. connect-src lets a page fetch() its own
// files. The bridge script the shell injects, and the answers it evaluates,
// are the shell's own and outside this policy.
inline constexpr std::string_view pagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// What the page's scheme answers to one request. The body is either an
// embedded file or a static text, so it outlives every request.
struct PageResponse {
    int status = 404;
    std::string contentType;
    std::span<const unsigned char> body;
    std::string_view policy = pagePolicy;  // the Content-Security-Policy header
};

// The embedded file that a request for `address` (whose path, still
// percent-encoded, is `requestPath`) names, or 404 for any other address,
// a path that tries to leave the folder, or a file that is not there.
PageResponse pageResponse(const AssetLookup& assets, std::string_view address, std::string_view requestPath);

}  // namespace quorvane::shell::bridge
