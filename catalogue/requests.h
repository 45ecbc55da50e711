#pragma once
// The two general catalogue requests. Both carry the installer's identity
// headers and the bearer token they are given (an empty token still sends
// "Bearer "), and neither judges what the catalogue answered.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "settings.h"

namespace quorvane {

struct ApiGetResult {
    std::string body;  // whatever the catalogue answered, whatever the status
    long status = 0;   // for callers that must tell a failed read from an empty one
    Error error;       // transport failure, or the body could not be read whole
};

struct ApiPostResult {
    long status = 0;   // 0 on a transport failure
    std::string body;  // the answer's body, for the installer log only: never judged
    Error error;
};

ApiGetResult apiGet(const Settings& settings, const std::string& token, const std::string& path);

// body is written by encodeJson; the answer's body is kept but never judged.
ApiPostResult apiPost(const Settings& settings, const std::string& token, const std::string& path,
                      const nlohmann::json& body);

// The identity headers every request but the version gate carries.
std::vector<std::string> installerHeaders(const Settings& settings);

}  // namespace quorvane
