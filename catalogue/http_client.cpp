#include "http_client.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "transport_error.h"

namespace quorvane {
namespace {

// The state libcurl shares between the easy handles of all threads: the
// connection pool, TLS sessions and name lookups. Cookies are not shared and
// the cookie engine is never switched on.
class SharedClient {
public:
    SharedClient() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // An older libcurl refuses connection sharing; requests then still
        // work, each on a connection of its own.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }

    CURLSH* share() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedClient*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedClient*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> mutexes_;
};

SharedClient& sharedClient() {
    // Never destroyed: a request may still run on another thread at exit.
    static SharedClient* client = new SharedClient();
    return *client;
}

std::mutex limitsMutex;
RequestLimits currentLimits;

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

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
    CURLSH* share = sharedClient().share();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        response.error = Error::failure("não foi possível preparar a requisição ao catálogo");
        return response;
    }
    CURL* handle = easy.get();
    const RequestLimits limits = requestLimits();
    const std::string url = settings.apiBaseURL + request.path;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_slist* rawHeaders = nullptr;
    for (const auto& header : request.headers) rawHeaders = curl_slist_append(rawHeaders, header.c_str());
    // A large body would otherwise wait for a "100 Continue" first.
    if (request.post) rawHeaders = curl_slist_append(rawHeaders, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(rawHeaders, &curl_slist_free_all);

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Requests carry the technician's password and the machine's: a redirect
    // may lead only to another https address, never to plain http.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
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
    if (request.readBody) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToString);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    } else {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    }

    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (result == CURLE_OPERATION_TIMEDOUT) {
        response.error = timeoutError(handle, limits);
    } else if (result != CURLE_OK) {
        const std::string detail = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result);
        response.error = Error::failure(describeTransportFailure(result, detail));
    }
    return response;
}

}  // namespace quorvane
