#include "requests.h"

#include "http_client.h"
#include "json_writer.h"

namespace quorvane {

std::vector<std::string> installerHeaders(const Settings& settings) {
    return {"X-Installer-Build: " + settings.buildDate, "X-Installer-OS: mac"};
}

namespace {

std::vector<std::string> authorisedHeaders(const Settings& settings, const std::string& token) {
    std::vector<std::string> headers{"Authorization: Bearer " + token};
    for (auto& header : installerHeaders(settings)) headers.push_back(std::move(header));
    return headers;
}

}  // namespace

ApiGetResult apiGet(const Settings& settings, const std::string& token, const std::string& path) {
    HttpRequest request;
    request.path = path;
    request.headers = authorisedHeaders(settings, token);
    HttpResponse response = sendRequest(settings, request);
    return ApiGetResult{std::move(response.body), response.status, std::move(response.error)};
}

ApiPostResult apiPost(const Settings& settings, const std::string& token, const std::string& path,
                      const nlohmann::json& body) {
    HttpRequest request;
    request.post = true;
    request.path = path;
    request.headers = authorisedHeaders(settings, token);
    request.headers.insert(request.headers.begin() + 1, "Content-Type: application/json");
    request.body = encodeJson(body);
    HttpResponse response = sendRequest(settings, request);
    if (response.error) return ApiPostResult{0, {}, std::move(response.error)};
    return ApiPostResult{response.status, std::move(response.body), Error()};
}

}  // namespace quorvane
