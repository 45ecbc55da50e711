#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge.h"
#include "json_depth.h"
#include "small_stack.h"

namespace quorvane::shell::bridge {
namespace {

TEST(AssetPath, MapsRequestPathsToFilesInsideTheFolder) {
    const struct {
        const char* request;
        std::optional<std::string> file;
    } cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/lib/data.json", "lib/data.json"},
        {"/lib/", "lib/index.html"},
        {"/caf%C3%A9.css", "café.css"},
        {"/a%20b.js", "a b.js"},
        // Nothing may leave the folder or be read two ways.
        {"/../etc/passwd", std::nullopt},
        {"/lib/../../x", std::nullopt},
        {"/%2e%2e/x", std::nullopt},
        {"/lib/%2E%2E/%2e%2e/x", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/a//b", std::nullopt},
        {"/a%2F..%2F..%2Fx", std::nullopt},
        {"/a%5c..%5cx", std::nullopt},
        {"/a%00.html", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"/bad%2", std::nullopt},
        {"index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assetPath(c.request), c.file) << c.request;
    }
}

TEST(ContentType, FollowsTheExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"style.css.map", "application/json"},
        {"img/logo.svg", "image/svg+xml"},
        {"img/logo.png", "image/png"},
        {"fonts/x.woff2", "font/woff2"},
        {"LICENSE", "application/octet-stream"},
        {"archive.html.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentType(c.path), c.type) << c.path;
    }
}

TEST(PageAddress, IsOnlyTheEmbeddedOrigin) {
    for (const char* yes : {"app://localhost", "app://localhost/", "app://localhost/index.html"}) {
        EXPECT_TRUE(isPageAddress(yes)) << yes;
    }
    for (const char* no : {"app://localhost.evil/", "app://localhostx/", "app://localhost@evil/", "app://other/",
                           "https://localhost/", "about:blank", ""}) {
        EXPECT_FALSE(isPageAddress(no)) << no;
    }
}

TEST(PageAddress, OriginPartsAreOnlyTheEmbeddedOrigin) {
    // Parts as WebKit reports a frame's origin; port 0 means none.
    EXPECT_TRUE(isPageOrigin("app", "localhost", 0));
    const struct {
        const char* scheme;
        const char* host;
        long port;
    } others[] = {
        {"app", "localhost", 8080}, {"app", "localhost.evil", 0}, {"app", "", 0},     {"https", "localhost", 0},
        {"file", "", 0},            {"", "", 0},                  {"APP", "localhost", 0},
    };
    for (const auto& o : others) {
        EXPECT_FALSE(isPageOrigin(o.scheme, o.host, o.port)) << o.scheme << "://" << o.host << ":" << o.port;
    }
}

TEST(PageResponse, ServesEmbeddedFilesAndNothingElse) {
    static const unsigned char index[] = "<html>";
    static const unsigned char style[] = "body{}";
    const std::map<std::string, std::span<const unsigned char>> files = {
        {"index.html", {index, sizeof index - 1}},
        {"css/style.css", {style, sizeof style - 1}},
    };
    const AssetLookup assets = [&files](std::string_view path) -> std::optional<std::span<const unsigned char>> {
        const auto found = files.find(std::string(path));
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    const struct {
        const char* address;
        const char* path;
        int status;
        const char* type;
        std::string body;
    } cases[] = {
        {"app://localhost/", "/", 200, "text/html; charset=utf-8", "<html>"},
        {"app://localhost/index.html", "/index.html", 200, "text/html; charset=utf-8", "<html>"},
        {"app://localhost/css/style.css", "/css/style.css", 200, "text/css; charset=utf-8", "body{}"},
        {"app://localhost/missing.js", "/missing.js", 404, "text/plain; charset=utf-8", "not found\n"},
        {"app://localhost/css/../index.html", "/css/../index.html", 404, "text/plain; charset=utf-8", "not found\n"},
        // The same path asked of another origin is not the page's.
        {"app://other/index.html", "/index.html", 404, "text/plain; charset=utf-8", "not found\n"},
        {"", "/index.html", 404, "text/plain; charset=utf-8", "not found\n"},
    };
    for (const auto& c : cases) {
        const PageResponse answer = pageResponse(assets, c.address, c.path);
        EXPECT_EQ(answer.status, c.status) << c.address;
        EXPECT_EQ(answer.contentType, c.type) << c.address;
        EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), c.body) << c.address;
        // Every answer, a file or a 404, carries the page's policy.
        EXPECT_EQ(answer.policy, pagePolicy) << c.address;
    }
    const PageResponse none = pageResponse(AssetLookup{}, "app://localhost/", "/");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.policy, pagePolicy);
}

// Waits for the one script a call delivers, and notes the thread it came on.
struct Delivery {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> script;
    std::thread::id thread;

    std::function<void(std::string)> receiver() {
        return [this](std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            script = std::move(text);
            thread = std::this_thread::get_id();
            arrived.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [this] { return script.has_value(); });
    }
};

PageMessage callOf(std::int64_t id, const std::string& method, Json args = Json::array()) {
    PageMessage message;
    message.kind = PageMessage::Kind::call;
    message.id = id;
    message.object = "App";
    message.method = method;
    message.args = std::move(args);
    return message;
}

TEST(StartCall, RunsTheOperationOnAThreadOfItsOwn) {
    std::thread::id ranOn;
    std::vector<Binding> bindings = {
        {"App", "Echo",
         [&ranOn](const Json& args) {
             ranOn = std::this_thread::get_id();
             return Outcome{args, {}};
         }},
    };
    Delivery delivery;
    startCall(bindings, callOf(5, "Echo", Json::array({"a", 1})), delivery.receiver());
    bindings.clear();  // the call must not depend on the list it came from
    ASSERT_TRUE(delivery.wait());
    EXPECT_EQ(*delivery.script, settleScript(5, Outcome{Json::array({"a", 1}), {}}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(delivery.thread, ranOn);
}

TEST(StartCall, RejectsUnknownAndFailingOperations) {
    const std::vector<Binding> bindings = {
        {"App", "Boom", [](const Json&) -> Outcome { throw std::runtime_error("falhou"); }},
    };
    Delivery unknown;
    startCall(bindings, callOf(1, "Nope"), unknown.receiver());
    ASSERT_TRUE(unknown.script.has_value()) << "an unknown operation is answered at once";
    EXPECT_EQ(unknown.thread, std::this_thread::get_id());
    EXPECT_EQ(*unknown.script, settleScript(1, Outcome{nullptr, Error::failure("operação desconhecida: App.Nope")}));

    Delivery failing;
    startCall(bindings, callOf(2, "Boom"), failing.receiver());
    ASSERT_TRUE(failing.wait());
    EXPECT_EQ(*failing.script, settleScript(2, Outcome{nullptr, Error::failure("erro interno: falhou")}));
}

TEST(PageScript, PostsToTheHandlerTheBackendsRegister) {
    const std::vector<Binding> bindings = {{"App", "GetVersion", nullptr}, {"App", "Login", nullptr}};
    const std::string token = newFrameToken();
    const std::string script = pageScript(bindings, token);
    EXPECT_NE(script.find("window.webkit.messageHandlers." + std::string(messageHandlerName) + ".postMessage"),
              std::string::npos);
    EXPECT_NE(script.find(R"({"App":["GetVersion","Login"]})"), std::string::npos);
    EXPECT_NE(script.find("var frameToken = \"" + token + "\";"), std::string::npos);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(newFrameToken(), token);
}

TEST(BandScript, SetsTheBandInWholePixelsNeverLess) {
    // A fractional band rounds up: half a pixel of a control under the
    // title bar would move the window instead of taking the click.
    const double nan = std::nan("");
    for (const auto& [height, value] : {std::pair{0.0, "\"0px\""}, std::pair{52.0, "\"52px\""},
                                        std::pair{52.25, "\"53px\""}, std::pair{-4.0, "\"0px\""},
                                        std::pair{nan, "\"0px\""}}) {
        const std::string script = bandScript(height);
        EXPECT_NE(script.find(std::string("setProperty(\"") + std::string(bandHeightProperty) + "\"," + value + ")"),
                  std::string::npos)
            << height << ": " << script;
    }
}

TEST(PageMessage, ReadsCallsAndQuit) {
    PageMessage message;
    ASSERT_FALSE(parseMessage(R"({"kind":"call","id":7,"object":"App","method":"Login","args":["u","p",""],"frame":"t0"})",
                              "t0", message));
    EXPECT_EQ(message.kind, PageMessage::Kind::call);
    EXPECT_EQ(message.id, 7);
    EXPECT_EQ(message.object, "App");
    EXPECT_EQ(message.method, "Login");
    EXPECT_EQ(message.args, Json::parse(R"(["u","p",""])"));

    for (const auto& [text, confirmed] : {std::pair{R"({"kind":"quit","frame":"t0"})", false},
                                          std::pair{R"({"kind":"quit","confirmed":false,"frame":"t0"})", false},
                                          std::pair{R"({"kind":"quit","confirmed":true,"frame":"t0"})", true}}) {
        ASSERT_FALSE(parseMessage(text, "t0", message)) << text;
        EXPECT_EQ(message.kind, PageMessage::Kind::quit);
        EXPECT_EQ(message.confirmed, confirmed) << text;
    }
}

TEST(PageMessage, RejectsWhatThePageScriptNeverSends) {
    // Every message here carries the frame token, but the first ones.
    for (const char* text : {
             R"({"kind":"quit"})",
             R"({"kind":"quit","frame":"t1"})",
             R"({"kind":"quit","frame":7})",
             R"({"kind":"call","id":1,"object":"App","method":"GetVersion","args":[]})",
             "", "not json", "[]", "\"call\"", R"({"id":1,"frame":"t0"})", R"({"kind":"exec","frame":"t0"})",
             R"({"kind":"call","object":"App","method":"GetVersion","args":[],"frame":"t0"})",
             R"({"kind":"call","id":1.5,"object":"App","method":"GetVersion","args":[],"frame":"t0"})",
             R"({"kind":"call","id":"1","object":"App","method":"GetVersion","args":[],"frame":"t0"})",
             R"({"kind":"call","id":1,"method":"GetVersion","args":[],"frame":"t0"})",
             R"({"kind":"call","id":1,"object":"App","method":7,"args":[],"frame":"t0"})",
             R"({"kind":"call","id":1,"object":"App","method":"GetVersion","args":{},"frame":"t0"})",
             R"({"kind":"call","id":1,"object":"App","method":"GetVersion","frame":"t0"})",
             R"({"kind":"quit","confirmed":"true","frame":"t0"})", R"({"kind":"quit","confirmed":1,"frame":"t0"})",
             "{\"kind\":\"call\",\"id\":1,\"object\":\"App\",\"method\":\"\xff\",\"args\":[],\"frame\":\"t0\"}",
             R"({"kind":"error","message":"x"})", R"({"kind":"error","frame":"t0"})",
             R"({"kind":"error","message":7,"frame":"t0"})",
             R"({"kind":"error","message":"x","source":1,"frame":"t0"})",
             R"({"kind":"error","message":"x","line":"12","frame":"t0"})",
             R"({"kind":"error","message":"x","column":1.5,"frame":"t0"})",
         }) {
        PageMessage message;
        EXPECT_TRUE(parseMessage(text, "t0", message)) << text;
    }
}

TEST(PageMessage, TheLogGetsTheFirstScriptErrorsOfEachPageLoadBounded) {
    PageMessage error;
    ASSERT_FALSE(parseMessage(R"({"kind":"error","message":"TypeError: x is undefined",)"
                              R"("source":"app://localhost/app.js","line":412,"column":9,"frame":"t0"})",
                              "t0", error));
    ASSERT_EQ(error.kind, PageMessage::Kind::scriptError);
    PageMessage rejected;
    ASSERT_FALSE(parseMessage(R"({"kind":"error","message":"promessa rejeitada sem tratamento: falhou","frame":"t0"})",
                              "t0", rejected));

    PageLife life;
    life.started();
    EXPECT_EQ(life.scriptErrorNote(error), "página: erro de script (\"app.js\":412:9): \"TypeError: x is undefined\"");
    EXPECT_EQ(life.scriptErrorNote(rejected),
              "página: erro de script (sem arquivo): \"promessa rejeitada sem tratamento: falhou\"");

    // A text that would start a line of its own, a long one, a source elsewhere.
    PageMessage odd = error;
    odd.text = "a\n[2026-01-01 00:00:00] [host] forjada" + std::string(1000, 'x');
    odd.source = "https://example.com/x.js";
    odd.column = 0;
    const std::string line = life.scriptErrorNote(odd);
    EXPECT_EQ(line.rfind(R"(página: erro de script ("https://example.com/x.js":412): "a\n[2026-01-01 00:00:00] [host] forjada)", 0),
              0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_LT(line.size(), 420u);

    for (int i = 4; i <= maxPageErrors; ++i) EXPECT_FALSE(life.scriptErrorNote(error).empty()) << i;
    EXPECT_EQ(life.scriptErrorNote(error), "página: mais de 20 erros de script nesta carga; os próximos ficam fora do log");
    EXPECT_EQ(life.scriptErrorNote(error), "");
    EXPECT_EQ(life.scriptErrorNote(error), "");
    // A new load of the page counts again.
    life.started();
    EXPECT_EQ(life.scriptErrorNote(rejected).rfind("página: erro de script (sem arquivo)", 0), 0u);
}

TEST(PageMessage, ANestingPastTheLimitIsRefusedBeforeItIsRead) {
    // The window reads the page's messages on its own thread; it runs here on
    // a stack the size of a macOS secondary thread's, and a message nested
    // 100,000 deep once ended the window there.
    const auto call = [](const std::string& args) {
        return R"({"kind":"call","id":3,"object":"App","method":"Login","args":)" + args + R"(,"frame":"t0"})";
    };
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {"at the limit", call(nested(maxJsonDepth - 1)), true},
        {"brackets inside a text", call(R"([")" + std::string(100000, '[') + R"("])"), true},
        {"one past the limit", call(nested(maxJsonDepth)), false},
        {"100,000 deep", call(nested(100000)), false},
        {"100,000 deep after the frame token", R"({"frame":"t0","kind":"quit","x":)" + nested(100000) + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        PageMessage message;
        ASSERT_TRUE(quorvane::testing::runOnSmallStack([&] { error = parseMessage(c.text, "t0", message); }));
        if (c.taken) {
            EXPECT_FALSE(error) << error.text();
            EXPECT_EQ(message.method, "Login");
        } else {
            EXPECT_EQ(error.text(), "mensagem da página aninhada demais");
        }
    }
}

TEST(Scripts, CarryAnyTextSafely) {
    // Text from outside may be broken UTF-8; the answer must still reach the
    // page instead of failing on the call's thread.
    const std::string broken = "grupo \xc3\x28 inválido";
    std::string script;
    ASSERT_NO_THROW(script = settleScript(3, Outcome{Json{{"name", broken}}, {}}));
    EXPECT_NE(script.find("settle(3,true,{\"name\":\"grupo \\ufffd( inv\\u00e1lido\"})"), std::string::npos)
        << script;

    ASSERT_NO_THROW(script = settleScript(4, Outcome{nullptr, Error::failure("sem conexão\u2028" + broken)}));
    EXPECT_NE(script.find("settle(4,false,\"sem conex\\u00e3o\\u2028grupo \\ufffd( inv\\u00e1lido\")"),
              std::string::npos)
        << script;

    ASSERT_NO_THROW(script = eventScript("host:news", Json{{"message", broken}}));
    EXPECT_NE(script.find("event(\"host:news\",{\"message\":\"grupo \\ufffd( inv\\u00e1lido\"})"), std::string::npos)
        << script;
}

}  // namespace
}  // namespace quorvane::shell::bridge
