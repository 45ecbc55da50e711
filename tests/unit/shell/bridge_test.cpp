#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge.h"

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

TEST(PageMessage, ReadsCallsAndQuit) {
    PageMessage message;
    ASSERT_FALSE(parseMessage(R"({"kind":"call","id":7,"object":"App","method":"Login","args":["u","p",""]})",
                              message));
    EXPECT_EQ(message.kind, PageMessage::Kind::call);
    EXPECT_EQ(message.id, 7);
    EXPECT_EQ(message.object, "App");
    EXPECT_EQ(message.method, "Login");
    EXPECT_EQ(message.args, Json::parse(R"(["u","p",""])"));

    ASSERT_FALSE(parseMessage(R"({"kind":"quit"})", message));
    EXPECT_EQ(message.kind, PageMessage::Kind::quit);
}

TEST(PageMessage, RejectsWhatThePageScriptNeverSends) {
    for (const char* text : {
             "", "not json", "[]", "\"call\"", R"({"id":1})", R"({"kind":"exec"})",
             R"({"kind":"call","object":"App","method":"GetVersion","args":[]})",
             R"({"kind":"call","id":1.5,"object":"App","method":"GetVersion","args":[]})",
             R"({"kind":"call","id":"1","object":"App","method":"GetVersion","args":[]})",
             R"({"kind":"call","id":1,"method":"GetVersion","args":[]})",
             R"({"kind":"call","id":1,"object":"App","method":7,"args":[]})",
             R"({"kind":"call","id":1,"object":"App","method":"GetVersion","args":{}})",
             R"({"kind":"call","id":1,"object":"App","method":"GetVersion"})",
             "{\"kind\":\"call\",\"id\":1,\"object\":\"App\",\"method\":\"\xff\",\"args\":[]}",
         }) {
        PageMessage message;
        EXPECT_TRUE(parseMessage(text, message)) << text;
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

    ASSERT_NO_THROW(script = eventScript("install:step", Json{{"message", broken}}));
    EXPECT_NE(script.find("event(\"install:step\",{\"message\":\"grupo \\ufffd( inv\\u00e1lido\"})"), std::string::npos)
        << script;
}

}  // namespace
}  // namespace quorvane::shell::bridge
