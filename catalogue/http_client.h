#pragma once
// The one HTTPS client of the process. Every catalogue request goes through
// it, so connections and TLS sessions are reused across calls and across
// threads. It speaks https only, verifies certificates, follows no
// redirect, refuses an answer larger than maxAnswerBytes and keeps no
// cookies.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "error.h"
#include "settings.h"

namespace quorvane {

// Bounds on every request, so a catalogue that accepts a connection and never
// answers cannot leave the technician's page waiting forever.
struct RequestLimits {
    std::chrono::milliseconds connect{10000};  // TCP and TLS handshake
    std::chrono::milliseconds total{30000};    // the whole exchange
};

// The largest answer body taken, read or not. The catalogue's largest
// answer, the group tree of a big operator, is a few hundred KiB.
inline constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;

// How kept connections serve every thread: one pool behind a share handle
// (libcurl 7.57 or later), or idle easy handles lent to one thread at a time,
// each with connections of its own (older libcurl, as on macOS 10.13 and
// 10.14). Chosen when the program is built; a library that turns out older
// than its headers gets the idle handles.
enum class ConnectionReuse { SharedPool, IdleHandles };
ConnectionReuse connectionReuse();

RequestLimits requestLimits();
// Process-wide; tests shorten them.
void setRequestLimits(RequestLimits limits);

struct HttpRequest {
    bool post = false;                 // GET otherwise
    std::string path;                  // appended to settings.apiBaseURL
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with a POST
    bool readBody = true;              // false: the answer's body is discarded unread
};

struct HttpResponse {
    long status = 0;   // 0 when no answer came
    std::string body;  // as much as was received; empty when refused
    Error error;       // transport failure, a redirect or a too large answer: the client's own text
};

HttpResponse sendRequest(const Settings& settings, const HttpRequest& request);

}  // namespace quorvane
