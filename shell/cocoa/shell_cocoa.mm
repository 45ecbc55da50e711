// AppKit + WKWebView backend of the shell: the installer's window on macOS.
//
// Threads: AppKit and WebKit are touched only on the main thread, the one
// that calls run(). Bound operations run on detached threads of their own;
// they and Handle hand their results to the main thread with dispatch_async
// on the main queue, which the running application drains (also while a
// modal alert or a live resize runs).
//
// Built with ARC. The deployment target is macOS 10.13: every call newer
// than that sits under @available, and the build turns an unguarded one into
// an error (-Werror=unguarded-availability).

#import <Cocoa/Cocoa.h>
#import <CoreServices/CoreServices.h>  // the quit event's codes and kAEQuitReason (AERegistry.h)
#import <WebKit/WebKit.h>

#include <atomic>
#include <cfloat>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge.h"
#include "shell.h"

#if !__has_feature(objc_arc)
#error "shell_cocoa.mm is written for ARC: build it with -fobjc-arc"
#endif

namespace quorvane::shell::cocoa {

NSString* toNSString(const std::string& text) {
    NSString* converted = [[NSString alloc] initWithBytes:text.data()
                                                   length:text.size()
                                                 encoding:NSUTF8StringEncoding];
    return converted != nil ? converted : @"";
}

NSString* toNSString(std::string_view text) { return toNSString(std::string(text)); }

std::string toStdString(NSString* text) {
    const char* utf8 = text.UTF8String;  // nil text, or one that UTF-8 cannot carry
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

// State shared by the main thread, the call threads and every Handle. A
// thread that still holds it after the window has gone finds `open` false
// and drops what it carries.
struct Core : std::enable_shared_from_this<Core> {
    explicit Core(Settings s) : settings(std::move(s)) {}

    const Settings settings;
    const std::string frameToken = bridge::newFrameToken();
    std::atomic<bool> open{true};

    // Main thread only. Both are cleared before run() returns, so whichever
    // thread drops the last reference to Core releases no AppKit object.
    NSWindow* window = nil;
    WKWebView* webView = nil;
    std::uint64_t pageLoads = 0;  // a result meant for an earlier page is dropped
    bridge::PageLife page;
    // The Dock icon's bounce asked for while the quit confirmation waits
    // unseen (see askForAttention).
    bool attentionRequested = false;
    NSInteger attentionRequest = 0;

    void note(const std::string& line) const { bridge::note(settings, line); }

    void cancelAttention() {
        if (!attentionRequested) return;
        attentionRequested = false;
        [NSApp cancelUserAttentionRequest:attentionRequest];
    }

    void evaluate(const std::string& script) {
        if (webView == nil) return;
        [webView evaluateJavaScript:toNSString(script) completionHandler:nil];
    }

    // Ends run(). -[NSApplication stop:] only sets a flag that the loop reads
    // after it has handled an event, and a script message, a dispatched block
    // or a window closing is not one; so an empty event follows to wake the
    // loop. Called inside a modal alert, stop: ends only the alert: whoever
    // ran the alert calls stop() again once it returns (see runAlert).
    void stop() {
        open = false;
        [NSApp stop:nil];
        NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                           location:NSZeroPoint
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
        [NSApp postEvent:wake atStart:YES];
    }
};

// Brings the application forward. From macOS 14 activateIgnoringOtherApps:
// is deprecated and -activate asks the system instead, which may leave the
// user's current application in front.
void activateApplication() {
#if defined(__MAC_14_0) && __MAC_OS_X_VERSION_MAX_ALLOWED >= __MAC_14_0
    if (@available(macOS 14.0, *)) {
        [NSApp activate];
        return;
    }
#endif
    [NSApp activateIgnoringOtherApps:YES];
}

// How long the system gets to bring the application forward before the
// Dock icon is made to bounce.
constexpr double kActivationGraceSeconds = 0.5;

// From macOS 14 activation is a request the system may turn down: after
// Quit from the Dock, the user's current application may stay in front and
// the page's confirmation would wait behind it, unseen, as if the quit had
// been ignored. If the application is still not active a moment after
// asking, the Dock icon bounces until the user comes to it (a critical
// request: it bounces until the application is active; requestUserAttention
// does nothing for an application already active, and activation cancels
// it; applicationDidBecomeActive: cancels it too).
void askForAttention(const std::shared_ptr<Core>& core) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kActivationGraceSeconds * NSEC_PER_SEC)),
                   dispatch_get_main_queue(), ^{
                     if (!core->open || NSApp.active || core->attentionRequested) return;
                     core->attentionRequest = [NSApp requestUserAttention:NSCriticalRequest];
                     core->attentionRequested = true;
                   });
}

// Whether the quit being handled comes from the end of the session. The
// system's quit event then carries a reason (AERegistry.h, kAEQuitReason:
// log out, restart, shut down, quit all); Quit from the menu, the Dock or a
// script carries none. Any reason counts: a logout is never to be stopped.
bool quitEndsTheSession() {
    NSAppleEventDescriptor* event = [NSAppleEventManager sharedAppleEventManager].currentAppleEvent;
    if (event == nil || event.eventClass != kCoreEventClass || event.eventID != kAEQuitApplication) return false;
    return [event attributeDescriptorForKeyword:kAEQuitReason] != nil ||
           [event paramDescriptorForKeyword:kAEQuitReason] != nil;
}

// The user asked to quit. While the host wants a confirmation, the window
// comes forward and the page asks the user; the shell quits only on the
// page's answer. True when the page was asked, so nothing quits now. With
// no page loaded (its process has ended) there is nobody to ask.
bool askedToConfirm(Core& core) {
    const auto& needsConfirmation = core.settings.quitNeedsConfirmation;
    if (!core.page.shown() || !needsConfirmation || !needsConfirmation()) return false;
    NSWindow* window = core.window;
    if (window != nil) {
        [NSApp unhide:nil];
        if (window.miniaturized) [window deminiaturize:nil];
        [window makeKeyAndOrderFront:nil];
        activateApplication();
        askForAttention(core.shared_from_this());
    }
    core.evaluate(bridge::eventScript(std::string(quitConfirmationEvent), nullptr));
    return true;
}

// Runs `work` on the main thread, unless the window has gone by then.
void onMainThread(std::shared_ptr<Core> core, std::function<void(Core&)> work) {
    dispatch_async(dispatch_get_main_queue(), ^{
      if (core->open) work(*core);
    });
}

class CocoaHandle : public Handle {
public:
    explicit CocoaHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void sendEvent(const std::string& name, const Json& payload) override {
        if (!core_->open) return;
        onMainThread(core_, [script = bridge::eventScript(name, payload)](Core& core) { core.evaluate(script); });
    }

    void quit() override {
        onMainThread(core_, [](Core& core) { core.stop(); });
    }

private:
    std::shared_ptr<Core> core_;
};

void startCall(Core& core, const bridge::PageMessage& message) {
    // An answer meant for an earlier page is dropped.
    bridge::startCall(core.settings.bindings, message,
                      [core = core.shared_from_this(), page = core.pageLoads](std::string script) {
                          onMainThread(core, [page, script = std::move(script)](Core& c) {
                              if (c.pageLoads == page) c.evaluate(script);
                          });
                      });
}

// Only the embedded page's own main frame may call: the operations hold the
// technician's token and start a root installation.
bool fromThePage(const Core& core, WKScriptMessage* message) {
    WKFrameInfo* frame = message.frameInfo;
    WKSecurityOrigin* origin = frame.securityOrigin;
    if (![frame isMainFrame] || origin == nil) return false;
    if (!bridge::isPageOrigin(toStdString(origin.protocol), toStdString(origin.host), static_cast<long>(origin.port))) {
        return false;
    }
    return core.webView != nil && bridge::isPageAddress(toStdString(core.webView.URL.absoluteString));
}

void onPageMessage(Core& core, WKScriptMessage* message) {
    if (!fromThePage(core, message)) return;
    if (![message.body isKindOfClass:[NSString class]]) return;
    NSString* body = message.body;
    bridge::PageMessage parsed;
    const Error error = bridge::parseMessage(toStdString(body), core.frameToken, parsed);
    if (error) {
        std::fprintf(stderr, "quorvane shell: %s\n", error.text().c_str());
        return;
    }
    if (parsed.kind == bridge::PageMessage::Kind::quit) {
        if (parsed.confirmed || !askedToConfirm(core)) core.stop();
    } else if (parsed.kind == bridge::PageMessage::Kind::scriptError) {
        const std::string line = core.page.scriptErrorNote(parsed);
        if (!line.empty()) core.note(line);
    } else {
        startCall(core, parsed);
    }
}

void startHook(const std::shared_ptr<Core>& core) {
    if (!core->settings.onStartup) return;
    std::shared_ptr<Handle> handle = std::make_shared<CocoaHandle>(core);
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

// What the user chose for a double-click on a title bar (System Settings,
// Desktop & Dock; older systems: Dock): zoom unless they chose to minimise
// or to do nothing.
void titleBarDoubleClick(NSWindow* window) {
    NSUserDefaults* defaults = NSUserDefaults.standardUserDefaults;
    NSString* action = [defaults stringForKey:@"AppleActionOnDoubleClick"];
    if (action == nil && [defaults boolForKey:@"AppleMiniaturizeOnDoubleClick"]) action = @"Minimize";
    if ([action isEqualToString:@"None"]) return;
    if ([action isEqualToString:@"Minimize"]) {
        [window miniaturize:nil];
    } else {
        [window zoom:nil];
    }
}

NSMenuItem* addItem(NSMenu* menu, NSString* title, SEL action, NSString* key,
                    NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
    NSMenuItem* item = [menu addItemWithTitle:title action:action keyEquivalent:key];
    if (key.length > 0) item.keyEquivalentModifierMask = modifiers;
    return item;
}

NSMenu* addMenu(NSMenu* bar, NSString* title) {
    NSMenuItem* holder = [bar addItemWithTitle:title action:nil keyEquivalent:@""];
    NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
    holder.submenu = menu;
    return menu;
}

}  // namespace quorvane::shell::cocoa

using quorvane::shell::cocoa::Core;
using quorvane::shell::cocoa::toNSString;
using quorvane::shell::cocoa::toStdString;
namespace bridge = quorvane::shell::bridge;

// A window that takes the keyboard even without a title bar (frameless, or
// title bar hidden): a plain borderless NSWindow never becomes key, and the
// page's text fields would take no typing.
@interface QVWindow : NSWindow
@end

@implementation QVWindow
- (BOOL)canBecomeKeyWindow {
    return YES;
}
- (BOOL)canBecomeMainWindow {
    return YES;
}
@end

// The page is the whole application: "Reload" (or "Back") from the context
// menu would drop the wizard, and an installation's summary with it. WebKit
// tags its items with these identifiers (macOS 10.12 and later); an item it
// does not tag stays.
@interface QVWebView : WKWebView
@end

@implementation QVWebView
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
    NSArray<NSString*>* dropped =
        @[ @"WKMenuItemIdentifierReload", @"WKMenuItemIdentifierGoBack", @"WKMenuItemIdentifierGoForward" ];
    for (NSMenuItem* item in [menu.itemArray copy]) {
        if (item.identifier != nil && [dropped containsObject:item.identifier]) [menu removeItem:item];
    }
    [super willOpenMenu:menu withEvent:event];
}
@end

// Lies over the page where the transparent title bar is, and moves the
// window from there. With the content under the title bar, WKWebView would
// otherwise take every click in that band and the window could not be
// dragged. A drag is handed to the window server; a double-click does what
// the user set for title bars; the wheel still scrolls the page beneath.
@interface QVDragStrip : NSView
@property(nonatomic, weak) NSView* scrollTarget;
@end

@implementation QVDragStrip
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
    return YES;  // like a title bar: an inactive window moves on the first click
}
// The strip moves the window itself, in mouseDown:; AppKit must not act on
// the same click too (a double-click would zoom twice).
- (BOOL)mouseDownCanMoveWindow {
    return NO;
}
- (void)mouseDown:(NSEvent*)event {
    NSWindow* window = self.window;
    if (window == nil) return;
    if (event.clickCount == 2) {
        quorvane::shell::cocoa::titleBarDoubleClick(window);
        return;
    }
    [window performWindowDragWithEvent:event];
}
- (void)scrollWheel:(NSEvent*)event {
    if (self.scrollTarget != nil) {
        [self.scrollTarget scrollWheel:event];
    } else {
        [super scrollWheel:event];
    }
}
@end

// Tells our key-value observation of the window apart from any other.
static char kLayoutRectTag;
static void* const kLayoutRectContext = &kLayoutRectTag;

// The application's delegate and the window's, and everything the web view
// asks of its host: navigation and panels, the page's messages, the app:
// scheme.
@interface QVShell
    : NSObject <NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKUIDelegate, WKScriptMessageHandler,
                WKURLSchemeHandler>
- (instancetype)initWithCore:(std::shared_ptr<Core>)core;
- (NSMenu*)menuBar;
- (void)openWindow;
- (void)watchSessionEnd;
- (void)teardown;
@end

@implementation QVShell {
    std::shared_ptr<Core> _core;
    QVDragStrip* _dragStrip;
    BOOL _observingLayout;
    WKUserContentController* _userContent;
    WKUserScript* _bridgeScript;
    CGFloat _bandHeight;  // what the page was last told, or -1 before the first telling
    NSTimeInterval _powerOffAt;  // system uptime of the last NSWorkspaceWillPowerOffNotification, or 0
    id _powerOffObserver;
    NSMutableArray* _endSignals;  // dispatch sources of SIGTERM, SIGHUP and SIGINT
}

- (instancetype)initWithCore:(std::shared_ptr<Core>)core {
    self = [super init];
    if (self != nil) {
        _core = std::move(core);
        _bandHeight = -1;
    }
    return self;
}

// ---------------------------------------------------------------- menu bar

- (NSMenu*)menuBar {
    using quorvane::shell::cocoa::addItem;
    using quorvane::shell::cocoa::addMenu;
    const NSEventModifierFlags command = NSEventModifierFlagCommand;
    NSString* name = toNSString(_core->settings.window.title);
    NSMenu* bar = [[NSMenu alloc] init];

    // The system shows the bundle's name as this menu's title, whatever the
    // title given here.
    NSMenu* app = addMenu(bar, name);
    addItem(app, [@"Sobre o " stringByAppendingString:name], @selector(showAbout:), @"").target = self;
    [app addItem:[NSMenuItem separatorItem]];
    addItem(app, [@"Ocultar " stringByAppendingString:name], @selector(hide:), @"h");
    addItem(app, @"Ocultar Outros", @selector(hideOtherApplications:), @"h", command | NSEventModifierFlagOption);
    addItem(app, @"Mostrar Tudo", @selector(unhideAllApplications:), @"");
    [app addItem:[NSMenuItem separatorItem]];
    addItem(app, [@"Encerrar " stringByAppendingString:name], @selector(terminate:), @"q");

    // No target: these go to the first responder, so the page's text fields
    // (inside WKWebView) get them.
    NSMenu* edit = addMenu(bar, @"Editar");
    addItem(edit, @"Desfazer", @selector(undo:), @"z");
    addItem(edit, @"Refazer", @selector(redo:), @"z", command | NSEventModifierFlagShift);
    [edit addItem:[NSMenuItem separatorItem]];
    addItem(edit, @"Recortar", @selector(cut:), @"x");
    addItem(edit, @"Copiar", @selector(copy:), @"c");
    addItem(edit, @"Colar", @selector(paste:), @"v");
    addItem(edit, @"Selecionar Tudo", @selector(selectAll:), @"a");

    // With no File menu, closing the window lives here. It goes through
    // windowShouldClose:, which may first ask the page.
    NSMenu* window = addMenu(bar, @"Janela");
    addItem(window, @"Fechar Janela", @selector(performClose:), @"w");
    addItem(window, @"Minimizar", @selector(performMiniaturize:), @"m");
    addItem(window, @"Zoom", @selector(performZoom:), @"");
    [window addItem:[NSMenuItem separatorItem]];
    // AppKit retitles this item while the window is in full screen.
    addItem(window, @"Entrar em Tela Cheia", @selector(toggleFullScreen:), @"f", command | NSEventModifierFlagControl);
    [window addItem:[NSMenuItem separatorItem]];
    addItem(window, @"Trazer Tudo para a Frente", @selector(arrangeInFront:), @"");
    NSApp.windowsMenu = window;  // AppKit lists the open windows here
    return bar;
}

// Title and two-line message, no icon. NSAlert shows the application's icon
// when given none, so an image that draws nothing stands in for it.
- (void)showAbout:(id)sender {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = toNSString(_core->settings.mac.aboutTitle);
    alert.informativeText = toNSString(_core->settings.mac.aboutMessage);
    alert.icon = [NSImage imageWithSize:NSMakeSize(1, 1)
                                flipped:NO
                         drawingHandler:^BOOL(NSRect) {
                           return YES;
                         }];
    [alert addButtonWithTitle:@"OK"];
    [self runAlert:alert then:nil];
}

// Shows an alert as a sheet on the window, or as an application-modal panel
// when the window cannot take a sheet (hidden, or showing one already), and
// then calls `done` with the button chosen, exactly once.
- (void)runAlert:(NSAlert*)alert then:(void (^)(NSModalResponse))done {
    NSWindow* window = _core->window;
    if (window != nil && window.visible && window.attachedSheet == nil) {
        [alert beginSheetModalForWindow:window
                      completionHandler:^(NSModalResponse response) {
                        if (done != nil) done(response);
                      }];
        return;
    }
    const NSModalResponse response = [alert runModal];
    if (done != nil) done(response);
    if (!_core->open) _core->stop();  // a quit that arrived during the panel ended only the panel
}

// ------------------------------------------------------------------ window

- (void)openWindow {
    const quorvane::shell::WindowSettings& w = _core->settings.window;
    const quorvane::shell::MacSettings& mac = _core->settings.mac;

    NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (w.frameless || mac.hideTitleBar) style = NSWindowStyleMaskBorderless;  // no title bar at all
    if (w.resizable) style |= NSWindowStyleMaskResizable;
    if (mac.fullSizeContent) style |= NSWindowStyleMaskFullSizeContentView;

    NSWindow* window = [[QVWindow alloc] initWithContentRect:NSMakeRect(0, 0, w.width, w.height)
                                                   styleMask:style
                                                     backing:NSBackingStoreBuffered
                                                       defer:NO];
    window.releasedWhenClosed = NO;  // ARC owns it; closing must not free it a second time
    // The installer keeps nothing but its log: no saved window state under
    // the user's Library, and no window tabs (with their Janela menu items
    // and tab bar over the page).
    window.restorable = NO;
    window.tabbingMode = NSWindowTabbingModeDisallowed;
    window.title = toNSString(w.title);  // hidden below, but named in the Window menu and Mission Control
    if (w.resizable) window.collectionBehavior |= NSWindowCollectionBehaviorFullScreenPrimary;
    if (w.alwaysOnTop) window.level = NSFloatingWindowLevel;

    if (mac.titlebarAppearsTransparent) window.titlebarAppearsTransparent = YES;
    if (mac.hideTitle) window.titleVisibility = NSWindowTitleHidden;
    if (mac.useToolbar) {
        // An empty toolbar: it only gives the title bar its taller, unified
        // height, with the window's buttons centred in it.
        NSToolbar* toolbar = [[NSToolbar alloc] initWithIdentifier:@"QuorvaneWindowToolbar"];
        toolbar.showsBaselineSeparator = mac.hideToolbarSeparator ? NO : YES;
        window.toolbar = toolbar;
    }
    if (mac.hideToolbarSeparator) {
        // From macOS 11 the separator belongs to the title bar, and the
        // toolbar's setting above no longer hides it.
        if (@available(macOS 11.0, *)) window.titlebarSeparatorStyle = NSTitlebarSeparatorStyleNone;
    }
    if (mac.windowIsTranslucent) {
        window.opaque = NO;
        window.backgroundColor = NSColor.clearColor;
    }
    // The band under the title bar is known once the title bar and toolbar
    // are laid out.
    [window layoutIfNeeded];
    [self applySizes:window];
    window.delegate = self;
    _core->window = window;

    NSView* content = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, w.width, w.height)];
    window.contentView = content;
    if (mac.windowIsTranslucent) {
        NSVisualEffectView* backdrop = [[NSVisualEffectView alloc] initWithFrame:content.bounds];
        backdrop.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
        backdrop.blendingMode = NSVisualEffectBlendingModeBehindWindow;
        backdrop.state = NSVisualEffectStateActive;
        if (@available(macOS 10.14, *)) backdrop.material = NSVisualEffectMaterialWindowBackground;
        [content addSubview:backdrop];
    }

    WKWebView* webView = [self makeWebViewWithFrame:content.bounds];
    webView.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    [content addSubview:webView];
    _core->webView = webView;

    _dragStrip = [[QVDragStrip alloc] initWithFrame:NSZeroRect];
    _dragStrip.autoresizingMask = NSViewWidthSizable | NSViewMinYMargin;  // stays at the top, full width
    _dragStrip.scrollTarget = webView;
    [content addSubview:_dragStrip positioned:NSWindowAbove relativeTo:webView];
    // The band under the title bar changes with the toolbar, the system's
    // title bar style and full screen; the window reports it through this
    // property, which it keeps key-value observable.
    [window addObserver:self
             forKeyPath:@"contentLayoutRect"
                options:NSKeyValueObservingOptionInitial
                context:kLayoutRectContext];
    _observingLayout = YES;

    [window center];
    [webView loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:toNSString(bridge::startAddress)]]];
    if (!w.startHidden) {
        [window makeKeyAndOrderFront:nil];
        if (w.fullscreen) [window toggleFullScreen:nil];
    }
}

// The sizes are those of the part of the page the user can use, as on
// Linux, where the title bar lies outside the content. With the content
// under a transparent title bar, the band that bar covers (taller with the
// toolbar) is added to every height, so the page has the same room below it
// as on Linux. The band is known once the title bar and toolbar are set.
- (void)applySizes:(NSWindow*)window {
    const quorvane::shell::WindowSettings& w = _core->settings.window;
    const CGFloat content = NSHeight([window contentRectForFrameRect:window.frame]);
    const CGFloat band = MAX(0.0, content - NSHeight(window.contentLayoutRect));
    [window setContentSize:NSMakeSize(w.width, w.height + band)];
    if (w.minWidth > 0 || w.minHeight > 0) window.contentMinSize = NSMakeSize(w.minWidth, w.minHeight + band);
    if (w.maxWidth > 0 || w.maxHeight > 0) {
        const CGFloat none = FLT_MAX;  // AppKit's own "no maximum"
        window.contentMaxSize = NSMakeSize(w.maxWidth > 0 ? static_cast<CGFloat>(w.maxWidth) : none,
                                           w.maxHeight > 0 ? w.maxHeight + band : none);
    }
}

- (WKWebView*)makeWebViewWithFrame:(NSRect)frame {
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    // The installer keeps no cookies, caches or storage on disk.
    configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    [configuration setURLSchemeHandler:self forURLScheme:toNSString(bridge::pageScheme)];

    WKUserContentController* userContent = [[WKUserContentController alloc] init];
    [userContent addScriptMessageHandler:self name:toNSString(bridge::messageHandlerName)];
    const std::string source = bridge::pageScript(_core->settings.bindings, _core->frameToken);
    _bridgeScript = [[WKUserScript alloc] initWithSource:toNSString(source)
                                           injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                        forMainFrameOnly:YES];
    _userContent = userContent;
    [self installUserScripts];
    configuration.userContentController = userContent;

    QVWebView* webView = [[QVWebView alloc] initWithFrame:frame configuration:configuration];
    webView.navigationDelegate = self;
    webView.UIDelegate = self;
    if (_core->settings.mac.webviewIsTransparent) {
        // WKWebView has no public switch for this on macOS; "drawsBackground"
        // reaches WebKit's own setter through key-value coding.
        @try {
            [webView setValue:@NO forKey:@"drawsBackground"];
        } @catch (NSException* exception) {
            std::fprintf(stderr, "quorvane shell: the web view cannot be made transparent: %s\n",
                         toStdString(exception.reason).c_str());
        }
    }
#if QUORVANE_SHELL_INSPECTABLE && defined(__MAC_13_3) && __MAC_OS_X_VERSION_MAX_ALLOWED >= __MAC_13_3
    // Test builds only: Safari's Develop menu (and "Inspect Element") can
    // then reach the page.
    if (@available(macOS 13.3, *)) webView.inspectable = YES;
#endif
    return webView;
}

// The page's scripts, each at the start of every document of the main
// frame: the bridge, then the band's height as last known, so a page loaded
// again (after its process ended) starts with the band it has now.
- (void)installUserScripts {
    [_userContent removeAllUserScripts];
    [_userContent addUserScript:_bridgeScript];
    const std::string band = bridge::bandScript(_bandHeight);
    [_userContent addUserScript:[[WKUserScript alloc] initWithSource:toNSString(band)
                                                      injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                   forMainFrameOnly:YES]];
}

- (void)placeDragStrip {
    NSWindow* window = _core->window;
    NSView* content = window.contentView;
    if (window == nil || content == nil || _dragStrip == nil) return;
    const NSRect layout = [content convertRect:window.contentLayoutRect fromView:nil];
    const CGFloat top = NSMaxY(layout);
    const CGFloat height = NSHeight(content.bounds) - top;
    // Nothing to cover when no title bar lies over the content, and nothing
    // to move in full screen.
    const BOOL fullScreen = (window.styleMask & NSWindowStyleMaskFullScreen) != 0;
    _dragStrip.hidden = fullScreen || height <= 0;
    if (!_dragStrip.hidden) _dragStrip.frame = NSMakeRect(0, top, NSWidth(content.bounds), height);
    [self tellPageTheBand:MAX(0.0, height)];
}

// The page keeps its controls out of the band the title bar covers (the
// strip above takes every click there): it reads the band's height from a
// CSS property the shell sets, now and at the start of every later page.
// Whatever covers the page counts, in full screen too, where the strip is
// hidden but a toolbar may still lie over the page.
- (void)tellPageTheBand:(CGFloat)height {
    if (height == _bandHeight) return;
    _bandHeight = height;
    if (_userContent == nil) return;
    [self installUserScripts];
    _core->evaluate(bridge::bandScript(height));
}

- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
    if (context == kLayoutRectContext) {
        [self placeDragStrip];
        return;
    }
    [super observeValueForKeyPath:keyPath ofObject:object change:change context:context];
}

- (void)windowDidEnterFullScreen:(NSNotification*)notification {
    [self placeDragStrip];
}

- (void)windowDidExitFullScreen:(NSNotification*)notification {
    [self placeDragStrip];
}

// The close button, Close Window (⌘W) and performClose: land here.
- (BOOL)windowShouldClose:(NSWindow*)sender {
    if (_core->settings.window.hideOnClose) {
        [sender orderOut:nil];
        return NO;
    }
    return quorvane::shell::cocoa::askedToConfirm(*_core) ? NO : YES;
}

- (void)windowWillClose:(NSNotification*)notification {
    _core->stop();
}

// Runs once run() has returned, while the main thread still owns everything.
- (void)teardown {
    _core->open = false;
    _core->cancelAttention();
    for (dispatch_source_t source in _endSignals) {
        dispatch_source_cancel(source);
        std::signal(static_cast<int>(dispatch_source_get_handle(source)), SIG_DFL);
    }
    _endSignals = nil;
    if (_powerOffObserver != nil) [NSWorkspace.sharedWorkspace.notificationCenter removeObserver:_powerOffObserver];
    _powerOffObserver = nil;
    NSWindow* window = _core->window;
    // A panel still open is ended, so WebKit gets its answer.
    if (window.attachedSheet != nil) [window endSheet:window.attachedSheet];
    if (_observingLayout) [window removeObserver:self forKeyPath:@"contentLayoutRect" context:kLayoutRectContext];
    _observingLayout = NO;
    window.delegate = nil;
    [window orderOut:nil];

    WKWebView* webView = _core->webView;
    [_userContent removeScriptMessageHandlerForName:toNSString(bridge::messageHandlerName)];
    _userContent = nil;
    webView.navigationDelegate = nil;
    webView.UIDelegate = nil;
    _core->webView = nil;
    _core->window = nil;
    _dragStrip = nil;
}

// ------------------------------------------------------------- application

// The installer saves and restores no state at all. What keeps it so on
// every release is the window's `restorable = NO` (openWindow) and the
// relaunch at login switched off (run). AppKit's NSApplicationDelegate
// documents applicationSupportsSecureRestorableState: (macOS 12 and later;
// macOS 14 warns at start when nobody answers it) and the encode/decode
// notices; it documents no "should save/restore" question. The four below
// carry the names and arguments Apple documents for UIApplicationDelegate
// (the secure forms from 13.2, the older ones before): they answer no, in
// both generations, should AppKit ever ask them, but nothing relies on it.
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
    return YES;
}

- (BOOL)application:(NSApplication*)app shouldSaveSecureApplicationState:(NSCoder*)coder {
    return NO;
}

- (BOOL)application:(NSApplication*)app shouldRestoreSecureApplicationState:(NSCoder*)coder {
    return NO;
}

- (BOOL)application:(NSApplication*)app shouldSaveApplicationState:(NSCoder*)coder {
    return NO;
}

- (BOOL)application:(NSApplication*)app shouldRestoreApplicationState:(NSCoder*)coder {
    return NO;
}

// The user came to the application: a bounce asked for while the quit
// confirmation waited is over.
- (void)applicationDidBecomeActive:(NSNotification*)notification {
    _core->cancelAttention();
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    // Launched from Finder the application comes forward by itself; started
    // from a terminal it would stay behind it.
    quorvane::shell::cocoa::activateApplication();
}

// Quit (⌘Q, the Dock, a script) and the end of the session land here. The
// user's quit may first need the page's confirmation; then run() returns
// instead of AppKit ending the process, so the caller ends it the same way
// on every platform. The end of the session is never cancelled (a cancel
// here interrupts the logout): nobody is asked and the hook ends the
// process right here.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    if ([self sessionEnding] || quorvane::shell::cocoa::quitEndsTheSession()) {
        [self endSession];
        return NSTerminateNow;  // reached only without a hook that ends the process: AppKit ends it
    }
    if (!quorvane::shell::cocoa::askedToConfirm(*_core)) _core->stop();
    return NSTerminateCancel;
}

- (void)endSession {
    _core->open = false;
    if (_core->settings.onSessionEnd) _core->settings.onSessionEnd();
}

// Another application may cancel the logout after the notification: the
// notice then expires, so a later Quit of the user's asks again.
static const NSTimeInterval kPowerOffNoticeLasts = 30.0;

- (void)notePowerOff {
    _powerOffAt = NSProcessInfo.processInfo.systemUptime;
}

- (BOOL)sessionEnding {
    return _powerOffAt > 0 && NSProcessInfo.processInfo.systemUptime - _powerOffAt < kPowerOffNoticeLasts;
}

- (void)endSessionOnSignal {
    [self endSession];
    _core->stop();
}

// The system tells the end of the session in two ways besides the quit
// event's reason: NSWorkspaceWillPowerOffNotification once the user has
// confirmed a logout, restart or shutdown (before the quit event), and
// SIGTERM (what a shutdown sends whatever is left, or kill). SIGHUP (the
// terminal that started the installer closed) and SIGINT (^C there) end it
// the same way. Each signal is taken from its default action and handled on
// the main queue instead; the programs the installer starts get the default
// back (see the process starter).
- (void)watchSessionEnd {
    __weak QVShell* weakSelf = self;
    _powerOffObserver = [NSWorkspace.sharedWorkspace.notificationCenter
        addObserverForName:NSWorkspaceWillPowerOffNotification
                    object:nil
                     queue:NSOperationQueue.mainQueue
                usingBlock:^(NSNotification*) {
                  [weakSelf notePowerOff];
                }];
    _endSignals = [NSMutableArray array];
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        std::signal(signalNumber, SIG_IGN);
        dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL,
                                                          static_cast<uintptr_t>(signalNumber), 0,
                                                          dispatch_get_main_queue());
        dispatch_source_set_event_handler(source, ^{
          [weakSelf endSessionOnSignal];
        });
        dispatch_resume(source);
        [_endSignals addObject:source];
    }
}

// A click on the Dock icon brings back a window hidden on close.
- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)visible {
    if (!visible && _core->window != nil) [_core->window makeKeyAndOrderFront:nil];
    return YES;
}

// --------------------------------------------------------------- web view

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
    quorvane::shell::cocoa::onPageMessage(*_core, message);
}

// The web view only ever shows the embedded page.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    const bool allowed = bridge::isPageAddress(toStdString(navigationAction.request.URL.absoluteString));
    decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation {
    _core->page.started();
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
    ++_core->pageLoads;
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    _core->page.finished();
}

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
    [self pageDidNotLoad:error];
}

- (void)webView:(WKWebView*)webView didFailNavigation:(WKNavigation*)navigation withError:(NSError*)error {
    [self pageDidNotLoad:error];
}

// A load the shell itself stopped (a navigation away from the page, which
// WebKit reports as "frame load interrupted", code 102) is no failure worth
// a line.
- (void)pageDidNotLoad:(NSError*)error {
    _core->page.failed();
    _core->page.finished();
    const BOOL cancelled = [error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled;
    const BOOL stoppedByUs = [error.domain isEqualToString:@"WebKitErrorDomain"] && error.code == 102;
    if (cancelled || stoppedByUs) return;
    NSURL* address = error.userInfo[NSURLErrorFailingURLErrorKey];
    _core->note(bridge::pageLoadFailedNote(toStdString(address.absoluteString),
                                           toStdString(error.localizedDescription)));
}

// The page's web process has ended: the window would stay blank, deaf to
// every quit sent to the page. The page is loaded again in a new process.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    const bool reloading = _core->page.ended();
    _core->note(bridge::pageEndedNote("sem causa informada", reloading));
    if (reloading) {
        [webView loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:toNSString(bridge::startAddress)]]];
    }
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
    return nil;  // no second window
}

// WebKit closes the page: its script's window.close() got past the bridge
// (which turns it into a quit of its own; another frame's close() called on
// the page's window still lands here). A quit like any other: during an
// installation the page asks first, and the window stays.
- (void)webViewDidClose:(WKWebView*)webView {
    if (!quorvane::shell::cocoa::askedToConfirm(*_core)) _core->stop();
}

// Without these WKWebView drops alert() silently (and answers confirm() and
// prompt() with Cancel), and the page tells the technician what is missing
// through alert().
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = message;
    [alert addButtonWithTitle:@"OK"];
    [self runAlert:alert
              then:^(NSModalResponse) {
                completionHandler();
              }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL))completionHandler {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = message;
    [alert addButtonWithTitle:@"OK"];
    [alert addButtonWithTitle:@"Cancelar"];
    [self runAlert:alert
              then:^(NSModalResponse response) {
                completionHandler(response == NSAlertFirstButtonReturn);
              }];
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString*))completionHandler {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = prompt;
    NSTextField* field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
    field.stringValue = defaultText != nil ? defaultText : @"";
    alert.accessoryView = field;
    [alert addButtonWithTitle:@"OK"];
    [alert addButtonWithTitle:@"Cancelar"];
    [self runAlert:alert
              then:^(NSModalResponse response) {
                completionHandler(response == NSAlertFirstButtonReturn ? field.stringValue : nil);
              }];
}

// The embedded page, at app://localhost/. Every task is answered in full
// before this returns: the files are in memory.
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    NSURL* url = task.request.URL;
    // The path as requested, still percent-encoded; NSURL's own `path`
    // decodes it and drops a trailing slash.
    NSURLComponents* parts = [NSURLComponents componentsWithURL:url resolvingAgainstBaseURL:NO];
    const bridge::PageResponse answer = bridge::pageResponse(
        _core->settings.assets, toStdString(url.absoluteString), toStdString(parts.percentEncodedPath));

    NSDictionary<NSString*, NSString*>* headers = @{
        @"Content-Type" : toNSString(answer.contentType),
        @"Content-Security-Policy" : toNSString(std::string(answer.policy)),
        @"Content-Length" : [NSString stringWithFormat:@"%lu", static_cast<unsigned long>(answer.body.size())],
    };
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:answer.status
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [task didReceiveResponse:response];
    [task didReceiveData:[NSData dataWithBytes:answer.body.data() length:answer.body.size()]];
    [task didFinish];
}

// Never called for a task of ours: each is finished inside
// startURLSchemeTask, so no stopped task is ever answered.
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
}

@end

namespace quorvane::shell {

namespace {

// An activity of the process (NSProcessInfo, macOS 10.9 and later): while
// it lasts macOS neither puts the application in App Nap nor lets the Mac
// sleep when idle (the display may still sleep). NSProcessInfo may be used
// from any thread; a thread of our own has no autorelease pool, so each call
// brings one.
class ProcessActivity : public ActivityHold {
public:
    explicit ProcessActivity(const std::string& reason) {
        @autoreleasepool {
            token_ = [NSProcessInfo.processInfo
                beginActivityWithOptions:NSActivityUserInitiated | NSActivityIdleSystemSleepDisabled
                                  reason:cocoa::toNSString(reason)];
        }
    }
    ~ProcessActivity() override {
        @autoreleasepool {
            if (token_ != nil) [NSProcessInfo.processInfo endActivity:token_];
            token_ = nil;
        }
    }
    ProcessActivity(const ProcessActivity&) = delete;
    ProcessActivity& operator=(const ProcessActivity&) = delete;

    std::string effect() const override { return "sem App Nap nem repouso automático do Mac até o fim"; }

private:
    id<NSObject> token_;
};

}  // namespace

std::unique_ptr<ActivityHold> holdActivity(const std::string& reason) {
    return std::make_unique<ProcessActivity>(reason);
}

// settings.automation has no meaning here: WebDriver automation of the
// window exists only in the Linux development build.
Error run(const Settings& settings) {
    if (![NSThread isMainThread]) return Error::failure("a janela só pode ser aberta na thread principal");
    @autoreleasepool {
        // The page sorts group names with the web view's default collation.
        // WebKit on macOS collates with ICU in whatever language the user
        // runs, and ICU orders accents and case the same way there as in
        // pt-BR (Ávila before Zeta, abc before Abd). So nothing is set here:
        // writing AppleLanguages would leave a preferences file behind, and
        // the installer keeps nothing but its log.

        NSApplication* app = [NSApplication sharedApplication];
        if (NSScreen.screens.count == 0) {
            return Error::failure("não foi possível abrir a janela: nenhuma tela disponível");
        }
        [app setActivationPolicy:NSApplicationActivationPolicyRegular];
        // A logout during a run must not bring the installer back at the
        // next login ("reopen windows when logging back in"); nor may a
        // second window join the first as a tab.
        [app disableRelaunchOnLogin];
        NSWindow.allowsAutomaticWindowTabbing = NO;

        auto core = std::make_shared<cocoa::Core>(settings);
        QVShell* shell = [[QVShell alloc] initWithCore:core];
        app.delegate = shell;
        app.mainMenu = [shell menuBar];
        [shell openWindow];
        [shell watchSessionEnd];
        cocoa::startHook(core);

        if (core->open) [app run];
        [shell teardown];
        app.delegate = nil;
    }
    return {};
}

}  // namespace quorvane::shell
