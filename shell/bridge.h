#pragma once
// The platform-neutral half of the shell: the page-side script, the messages
// the page posts, the scripts that answer it, and how page addresses map to
// the embedded files. Every backend uses these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.h"

namespace quorvane::shell::bridge {

// The only address the web view shows; the bridge answers nothing else.
inline constexpr std::string_view pageOrigin = "app://localhost";
inline constexpr std::string_view startAddress = "app://localhost/index.html";

// True for app://localhost/ and every address below it.
bool isPageAddress(std::string_view address);

// The script injected into the page before its own scripts.
std::string pageScript(const std::vector<Binding>& bindings);

struct PageMessage {
    enum class Kind { call, quit };
    Kind kind = Kind::quit;
    std::int64_t id = 0;  // call only
    std::string object;
    std::string method;
    Json args = Json::array();
};

// Reads one message posted by the page script. Anything else is an error.
Error parseMessage(std::string_view text, PageMessage& message);

const Binding* findBinding(const std::vector<Binding>& bindings, const std::string& object,
                           const std::string& method);

// Runs the operation; an exception it lets out becomes an error outcome.
Outcome invoke(const Binding& binding, const Json& args);

// Scripts that settle a call's promise and deliver an event in the page.
std::string settleScript(std::int64_t id, const Outcome& outcome);
std::string eventScript(const std::string& name, const Json& payload);

// The page-folder file a request path names ("/" -> "index.html"), or
// nothing for a path that is malformed or tries to leave the folder.
std::optional<std::string> assetPath(std::string_view requestPath);

// The content type to serve a page file with, by its extension.
std::string contentType(std::string_view path);

}  // namespace quorvane::shell::bridge
