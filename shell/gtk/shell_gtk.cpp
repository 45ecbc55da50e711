// GTK 3 + WebKitGTK 4.1 backend of the shell: the Linux window used for
// development, tests and the demo.
//
// Threads: GTK and WebKit are touched only on the thread that calls run().
// Bound operations run on detached threads of their own; they and Handle
// hand their results to the window thread with g_idle_add_full, which is
// safe from any thread (g_main_context_invoke is not used: it may run the
// function inline on the calling thread).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge.h"
#include "shell.h"

namespace quorvane::shell {
namespace {

// State shared by the window thread, the call threads and every Handle. A
// thread that still holds it after the window has gone finds `open` false,
// or `view` null, and drops what it carries.
struct Core : std::enable_shared_from_this<Core> {
    explicit Core(Settings s) : settings(std::move(s)) {}

    const Settings settings;
    const std::string frameToken = bridge::newFrameToken();
    std::atomic<bool> open{true};

    // Window thread only.
    GMainLoop* loop = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::uint64_t pageLoads = 0;  // a result meant for an earlier page is dropped
    bridge::PageLife page;

    void note(const std::string& line) const { bridge::note(settings, line); }

    void evaluate(const std::string& script) {
        if (view == nullptr) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    void stop() {
        open = false;
        if (loop != nullptr) g_main_loop_quit(loop);
    }
};

// The user asked to quit. While the host wants a confirmation, the page asks
// the user and the shell quits only on the page's answer; with no page
// loaded (its process has ended) there is nobody to ask.
void requestQuit(Core& core, bool confirmed) {
    const auto& needsConfirmation = core.settings.quitNeedsConfirmation;
    if (!confirmed && core.page.shown() && needsConfirmation && needsConfirmation()) {
        if (core.window != nullptr) gtk_window_present(GTK_WINDOW(core.window));
        core.evaluate(bridge::eventScript(std::string(quitConfirmationEvent), nullptr));
        return;
    }
    core.stop();
}

// The session ends (SIGTERM, SIGHUP, or SIGINT from the terminal that
// started the installer): nobody is asked.
gboolean onSessionEnd(gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (core->settings.onSessionEnd) core->settings.onSessionEnd();
    core->stop();
    return G_SOURCE_CONTINUE;  // both sources are removed as run() returns
}

// Runs `work` on the window thread, unless the window has gone by then.
void onWindowThread(std::shared_ptr<Core> core, std::function<void(Core&)> work) {
    struct Task {
        std::shared_ptr<Core> core;
        std::function<void(Core&)> work;
    };
    auto* task = new Task{std::move(core), std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Task*>(data);
            if (t->core->open) t->work(*t->core);
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
}

class GtkHandle : public Handle {
public:
    explicit GtkHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void sendEvent(const std::string& name, const Json& payload) override {
        if (!core_->open) return;
        onWindowThread(core_, [script = bridge::eventScript(name, payload)](Core& core) { core.evaluate(script); });
    }

    void quit() override {
        onWindowThread(core_, [](Core& core) { core.stop(); });
    }

private:
    std::shared_ptr<Core> core_;
};

void startCall(Core& core, const bridge::PageMessage& message) {
    // An answer meant for an earlier page is dropped.
    bridge::startCall(core.settings.bindings, message,
                      [core = core.shared_from_this(), page = core.pageLoads](std::string script) {
                          onWindowThread(core, [page, script = std::move(script)](Core& c) {
                              if (c.pageLoads == page) c.evaluate(script);
                          });
                      });
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Only the embedded page's main frame may call: the operations hold the
    // technician's token and start a root installation. The address says
    // the page; the frame token, which only the main frame's script has,
    // says the frame (this signal does not).
    if (core->view == nullptr) return;
    const gchar* address = webkit_web_view_get_uri(core->view);
    if (address == nullptr || !bridge::isPageAddress(address)) return;

    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    bridge::PageMessage message;
    const Error error = bridge::parseMessage(text, core->frameToken, message);
    g_free(text);
    if (error) {
        std::fprintf(stderr, "quorvane shell: %s\n", error.text().c_str());
        return;
    }
    if (message.kind == bridge::PageMessage::Kind::quit) {
        requestQuit(*core, message.confirmed);
    } else if (message.kind == bridge::PageMessage::Kind::scriptError) {
        const std::string line = core->page.scriptErrorNote(message);
        if (!line.empty()) core->note(line);
    } else {
        startCall(*core, message);
    }
}

void respond(WebKitURISchemeRequest* request, const bridge::PageResponse& answer) {
    // The bytes are the executable's own and live as long as the process.
    const auto bytes = answer.body;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    // The content type also as a header, so the page's fetch() sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.contentType.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(answer.policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void onAppRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<Core*>(data);
    const gchar* address = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    const bridge::PageResponse answer =
        bridge::pageResponse(core->settings.assets, address != nullptr ? address : "", path != nullptr ? path : "");
    respond(request, answer);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (address == nullptr || !bridge::isPageAddress(address)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// The page is the whole application: a "Reload" or "Back" from the context
// menu would drop the wizard, and an installation's summary with it. Only
// the editing items (copy, paste, spelling...) stay.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool anyLeft = false;
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            webkit_context_menu_remove(menu, item);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
            break;
        default:
            anyLeft = true;
        }
    }
    g_list_free(items);
    return anyLeft ? FALSE : TRUE;  // TRUE: show no menu at all
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (event == WEBKIT_LOAD_STARTED) core->page.started();
    if (event == WEBKIT_LOAD_COMMITTED) ++core->pageLoads;
    if (event == WEBKIT_LOAD_FINISHED) core->page.finished();  // after load-failed, when it failed
}

// A load the shell itself stopped (a navigation away from the page) is no
// failure worth a line.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer data) {
    auto* core = static_cast<Core*>(data);
    core->page.failed();
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        core->note(bridge::pageLoadFailedNote(address != nullptr ? address : "", error->message));
    }
    return FALSE;  // WebKit's own handling goes on
}

const char* terminationCause(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "falhou";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "passou do limite de memória";
    default:
        return "encerrado";
    }
}

// The page's web process has ended: the window would stay blank, deaf to
// every quit sent to the page. The page is loaded again in a new process.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* core = static_cast<Core*>(data);
    const bool reloading = core->page.ended();
    core->note(bridge::pageEndedNote(terminationCause(reason), reloading));
    if (reloading) {
        const std::string start(bridge::startAddress);
        webkit_web_view_load_uri(view, start.c_str());
    }
}

// WebKit closes the page: its script's window.close() got past the bridge
// (which turns it into a quit; another frame's close() called on the page's
// window still lands here), or a WebDriver session closes the window. Both
// are a quit like any other, and during an installation the page asks
// first. Without a confirmation needed, the run ends and the window goes
// with it.
void onViewClose(WebKitWebView*, gpointer data) {
    requestQuit(*static_cast<Core*>(data), false);
}

// The window manager's close button. The window stays until run() ends;
// that may first need the user's word.
gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (core->settings.window.hideOnClose) {
        gtk_widget_hide(window);
    } else {
        requestQuit(*core, false);
    }
    return TRUE;
}

void onWindowDestroyed(GtkWidget*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    core->window = nullptr;
    core->view = nullptr;
    core->stop();
}

#if QUORVANE_SHELL_AUTOMATION
// "2.0.2" -> 2, 0, 2; missing or odd parts read as 0.
void versionParts(const std::string& text, guint64 parts[3]) {
    unsigned long long major = 0, minor = 0, micro = 0;
    std::sscanf(text.c_str(), "%llu.%llu.%llu", &major, &minor, &micro);
    parts[0] = major;
    parts[1] = minor;
    parts[2] = micro;
}

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
    // The session drives the one window the installer has.
    return static_cast<Core*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* core = static_cast<Core*>(data);
    guint64 version[3];
    versionParts(core->settings.applicationVersion, version);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, core->settings.applicationName.c_str());
    webkit_application_info_set_version(info, version[0], version[1], version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), core);
}
#endif

void applyWindowSettings(GtkWindow* window, const WindowSettings& s) {
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_default_size(window, s.width, s.height);
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, s.frameless ? FALSE : TRUE);
    gtk_window_set_keep_above(window, s.alwaysOnTop ? TRUE : FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    // GTK itself holds every resize to these hints, with or without a
    // window manager.
    GdkGeometry geometry{};
    int hints = 0;
    if (s.minWidth > 0 || s.minHeight > 0) {
        geometry.min_width = s.minWidth;
        geometry.min_height = s.minHeight;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (s.maxWidth > 0 || s.maxHeight > 0) {
        geometry.max_width = s.maxWidth > 0 ? s.maxWidth : G_MAXINT16;
        geometry.max_height = s.maxHeight > 0 ? s.maxHeight : G_MAXINT16;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (s.fullscreen) gtk_window_fullscreen(window);
}

WebKitWebContext* makeContext(Core& core) {
    // Ephemeral: the installer keeps no cookies, caches or storage on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The page is Brazilian Portuguese: its sorting needs that collation
    // whatever the environment's locale.
    const gchar* languages[] = {"pt-BR", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    webkit_web_context_register_uri_scheme(context, "app", onAppRequest, &core, nullptr);
#if QUORVANE_SHELL_AUTOMATION
    if (core.settings.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &core);
    }
#endif
    return context;
}

WebKitUserContentManager* makeContentManager(Core& core) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message is missed.
    const std::string handler(bridge::messageHandlerName);
    g_signal_connect(manager, ("script-message-received::" + handler).c_str(), G_CALLBACK(onScriptMessage), &core);
    webkit_user_content_manager_register_script_message_handler(manager, handler.c_str());
    const std::string source = bridge::pageScript(core.settings.bindings, core.frameToken);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // No title bar lies over this window's page: the band is 0.
    const std::string band = bridge::bandScript(0);
    WebKitUserScript* bandUserScript = webkit_user_script_new(band.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                              nullptr);
    webkit_user_content_manager_add_script(manager, bandUserScript);
    webkit_user_script_unref(bandUserScript);
    return manager;
}

void startHook(const std::shared_ptr<Core>& core) {
    if (!core->settings.onStartup) return;
    std::shared_ptr<Handle> handle = std::make_shared<GtkHandle>(core);
    try {
        std::thread([hook = core->settings.onStartup, handle] {
            try {
                hook(handle);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quorvane shell: start-up hook failed: %s\n", e.what());
            }
        }).detach();
    } catch (const std::system_error&) {
        core->settings.onStartup(handle);  // no thread to spare: run it here
    }
}

// The GTK window runs without a GtkApplication, so gtk_application_inhibit
// is not at hand, and Linux has no App Nap: the hold holds nothing, and says
// so.
class NoActivityHold : public ActivityHold {
public:
    std::string effect() const override { return "nada a suspender no Linux (só o macOS tem App Nap)"; }
};

}  // namespace

std::unique_ptr<ActivityHold> holdActivity(const std::string&) { return std::make_unique<NoActivityHold>(); }

Error run(const Settings& settings) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error::failure("não foi possível abrir a janela: nenhuma tela gráfica disponível (DISPLAY)");
    }
    auto core = std::make_shared<Core>(settings);

    WebKitWebContext* context = makeContext(*core);
    WebKitUserContentManager* manager = makeContentManager(*core);
    bool automation = false;
#if QUORVANE_SHELL_AUTOMATION
    automation = settings.automation;
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              manager, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(manager);
    core->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), core.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), core.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), core.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), core.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), core.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    core->window = window;
    applyWindowSettings(GTK_WINDOW(window), settings.window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), core.get());
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), core.get());

    const std::string start(bridge::startAddress);
    webkit_web_view_load_uri(view, start.c_str());
    if (settings.window.startHidden) {
        gtk_widget_realize(window);
    } else {
        gtk_widget_show_all(window);
    }

    startHook(core);
    const guint sessionEndSources[] = {g_unix_signal_add(SIGTERM, onSessionEnd, core.get()),
                                       g_unix_signal_add(SIGHUP, onSessionEnd, core.get()),
                                       g_unix_signal_add(SIGINT, onSessionEnd, core.get())};

    core->loop = g_main_loop_new(nullptr, FALSE);
    if (core->open) g_main_loop_run(core->loop);
    core->open = false;
    for (guint source : sessionEndSources) g_source_remove(source);
    if (core->window != nullptr) gtk_widget_destroy(core->window);
    g_main_loop_unref(core->loop);
    core->loop = nullptr;
    g_object_unref(context);
    return {};
}

}  // namespace quorvane::shell
