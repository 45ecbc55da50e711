#include "http_client.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

// A build for an old libcurl (macOS 10.13 and 10.14 carry 7.54, whatever the
// headers of the SDK say) uses only what that library knows: idle easy
// handles instead of a share handle with connection sharing (7.57), and the
// protocol rules as bitmasks instead of texts (7.85). Headers that are
// themselves that old leave no other choice.
#if !defined(QUORVANE_CURL_OLD_LIBRARY) && LIBCURL_VERSION_NUM < 0x073900
#define QUORVANE_CURL_OLD_LIBRARY 1
#endif

#include "transport_error.h"

namespace quorvane {
namespace {

// The connections of the process, kept for reuse by every thread. Either one
// share handle pools connections, TLS sessions and name lookups for the easy
// handles of all threads, or, where libcurl cannot share connections, idle
// easy handles wait in a list and each is lent to one thread at a time: an
// easy handle keeps its own connections, TLS sessions and name lookups across
// curl_easy_reset. Cookies are never shared and the cookie engine is never
// switched on.
class Connections {
public:
    Connections() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
#if !defined(QUORVANE_CURL_OLD_LIBRARY)
        share_ = makeShare();
#endif
    }

    ConnectionReuse reuse() const {
        return share_ != nullptr ? ConnectionReuse::SharedPool : ConnectionReuse::IdleHandles;
    }

    // A handle for one request, in its default state. nullptr when libcurl
    // cannot make one.
    CURL* take() {
        if (share_ != nullptr) {
            CURL* easy = curl_easy_init();
            if (easy != nullptr && curl_easy_setopt(easy, CURLOPT_SHARE, share_) != CURLE_OK) {
                curl_easy_cleanup(easy);
                return nullptr;
            }
            return easy;
        }
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }

    void give(CURL* easy) {
        if (easy == nullptr) return;
        if (share_ != nullptr) {
            curl_easy_cleanup(easy);
            return;
        }
        // Back to its defaults (no pointer into the finished request's
        // buffers survives), its connections kept.
        curl_easy_reset(easy);
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            if (idle_.size() < maxIdleHandles) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

private:
    // More threads than this never ask the catalogue at once.
    static constexpr std::size_t maxIdleHandles = 8;

    CURLSH* makeShare() {
        CURLSH* share = curl_share_init();
        if (share == nullptr) return nullptr;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Connections::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Connections::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
#if !defined(QUORVANE_CURL_OLD_LIBRARY)
        // Built against newer headers than the library it runs with: a
        // library that refuses connection sharing gets idle handles instead.
        if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            curl_share_cleanup(share);
            return nullptr;
        }
#endif
        return share;
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Connections*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Connections*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> mutexes_;
    std::mutex idleMutex_;
    std::vector<CURL*> idle_;
};

Connections& connections() {
    // Never destroyed: a request may still run on another thread at exit.
    static Connections* pool = new Connections();
    return *pool;
}

// One easy handle for the length of one request.
class LentHandle {
public:
    LentHandle() : easy_(connections().take()) {}
    ~LentHandle() { connections().give(easy_); }
    LentHandle(const LentHandle&) = delete;
    LentHandle& operator=(const LentHandle&) = delete;
    CURL* get() const { return easy_; }

private:
    CURL* easy_;
};

// Requests carry the technician's password, the token and the machine's
// password: they go over https only, the first request and any redirect
// alike (redirects are not followed either; see sendRequest). False when the
// library takes neither form of the rule; the request must then not be sent.
bool restrictToHttps(CURL* easy) {
#if !defined(QUORVANE_CURL_OLD_LIBRARY) && LIBCURL_VERSION_NUM >= 0x075500
    if (curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK) {
        return true;
    }
#endif
    // The bitmask form, which libraries before 7.85 know (and later ones
    // still take), is deprecated in newer headers.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const long https = CURLPROTO_HTTPS;
    return curl_easy_setopt(easy, CURLOPT_PROTOCOLS, https) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, https) == CURLE_OK;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

std::mutex limitsMutex;
RequestLimits currentLimits;

// Where an answer's body goes: kept (or, when unread, only counted) until
// it passes maxAnswerBytes; then the transfer is aborted, so an endless or
// huge answer never fills the memory.
struct AnswerSink {
    std::string* body = nullptr;  // nullptr: discarded unread
    std::size_t received = 0;
    bool tooLarge = false;
};

size_t takeAnswer(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<AnswerSink*>(target);
    const std::size_t bytes = size * count;
    if (bytes > maxAnswerBytes - sink->received) {
        sink->tooLarge = true;
        return 0;  // anything but `bytes` aborts the transfer
    }
    sink->received += bytes;
    if (sink->body != nullptr) sink->body->append(data, bytes);
    return bytes;
}

std::string tooLargeText() {
    return "a resposta do catálogo passou de " + std::to_string(maxAnswerBytes / (1024 * 1024)) +
           " MiB e foi recusada";
}

std::string wholeSeconds(std::chrono::milliseconds duration) {
    const auto seconds = (duration.count() + 999) / 1000;
    return std::to_string(seconds) + " s";
}

Error timeoutError(CURL* easy, const RequestLimits& limits) {
    // Nothing sent: no connection (new or kept) was ready in time.
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if (sent == 0) {
        return Error::failure("tempo esgotado: sem conexão com o catálogo em " + wholeSeconds(limits.connect));
    }
    return Error::failure("tempo esgotado: o catálogo não respondeu em " + wholeSeconds(limits.total));
}

}  // namespace

ConnectionReuse connectionReuse() { return connections().reuse(); }

RequestLimits requestLimits() {
    std::lock_guard<std::mutex> lock(limitsMutex);
    return currentLimits;
}

void setRequestLimits(RequestLimits limits) {
    std::lock_guard<std::mutex> lock(limitsMutex);
    currentLimits = limits;
}

HttpResponse sendRequest(const Settings& settings, const HttpRequest& request) {
    HttpResponse response;
    const LentHandle easy;
    CURL* handle = easy.get();
    if (handle == nullptr) {
        response.error = Error::failure("não foi possível preparar a requisição ao catálogo");
        return response;
    }
    const RequestLimits limits = requestLimits();
    const std::string url = settings.apiBaseURL + request.path;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_slist* rawHeaders = nullptr;
    for (const auto& header : request.headers) rawHeaders = curl_slist_append(rawHeaders, header.c_str());
    // A large body would otherwise wait for a "100 Continue" first.
    if (request.post) rawHeaders = curl_slist_append(rawHeaders, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(rawHeaders, &curl_slist_free_all);

    // What protects the passwords a request carries must hold, or the
    // request is not sent: https only, certificates verified, no redirect
    // followed (a followed one would send the body and the token to
    // whatever address the answer names).
    const bool safe = restrictToHttps(handle) && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    if (!safe) {
        response.error = Error::failure("não foi possível preparar a requisição ao catálogo");
        return response;
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // The extra CA file is added as the bundle; the system's certificate
    // folder stays in use beside it.
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    AnswerSink sink;
    if (request.readBody) sink.body = &response.body;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &takeAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // An announced length over the limit is refused before the body comes.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes));

    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        response.body.clear();
        response.error = Error::failure(tooLargeText());
    } else if (result == CURLE_OK && response.status >= 300 && response.status < 400) {
        // Not followed: the answer is not the catalogue's, and nothing of
        // the request goes anywhere else.
        response.body.clear();
        response.error = Error::failure("o catálogo respondeu com um redirecionamento (status " +
                                        std::to_string(response.status) +
                                        "), que não é seguido; confira o endereço do catálogo");
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        response.error = timeoutError(handle, limits);
    } else if (result != CURLE_OK) {
        const std::string detail = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
        response.error = Error::failure(describeTransportFailure(result, detail));
    }
    return response;
}

}  // namespace quorvane
