#include "login.h"

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "json_reading.h"
#include "json_writer.h"
#include "requests.h"

namespace quorvane {

std::string outdatedMessage(const Settings& settings) {
    return "instalador desatualizado — baixe a versão mais recente em " + settings.apiBaseURL + "/download";
}

std::string publishedMinimumBuild(std::string_view body) {
    const auto answer = readFirstJsonValue(body);
    if (answer.error) return std::string();
    if (!answer.value.is_object() && !answer.value.is_null()) return std::string();
    std::string minBuild, minMac;
    if (readText(answer.value, "min_installer_build", minBuild)) return std::string();
    if (readText(answer.value, "min_installer_build_mac", minMac)) return std::string();
    return minMac.empty() ? minBuild : minMac;
}

Error checkInstallerVersion(const Settings& settings) {
    HttpRequest request;  // no token and no identity headers
    request.path = "/api/download-info";
    const HttpResponse response = sendRequest(settings, request);
    if (response.error) return Error();

    const std::string minimum = publishedMinimumBuild(response.body);
    if (minimum.empty()) return Error();
    // Twelve-digit stamps sort by time as plain text; an unstamped build
    // never passes a published minimum.
    const bool outdated = settings.buildDate == "dev" || settings.buildDate < minimum;
    return outdated ? Error::failure(outdatedMessage(settings)) : Error();
}

LoginAnswer readLoginAnswer(std::string_view body) {
    LoginAnswer answer;
    const auto parsed = readFirstJsonValue(body);
    if (!parsed.error) {
        readText(parsed.value, "access_token", answer.accessToken);
        readFlag(parsed.value, "require_totp", answer.requireTotp);
    }
    return answer;
}

LoginExchange apiLogin(const Settings& settings, const std::string& user, const std::string& password,
                       const std::string& code) {
    LoginExchange result;
    if (Error gate = checkInstallerVersion(settings)) {
        result.error = gate;
        return result;
    }

    nlohmann::json body = {{"username", user}, {"password", password}};
    if (!code.empty()) body["totp_code"] = code;
    HttpRequest request;
    request.post = true;
    request.path = "/api/login";
    request.headers = {"Content-Type: application/json"};
    for (auto& header : installerHeaders(settings)) request.headers.push_back(std::move(header));
    request.body = encodeJson(body);
    const HttpResponse response = sendRequest(settings, request);
    if (response.error) {
        result.error = response.error;
        return result;
    }
    if (response.status == 426) {
        result.error = Error::failure(outdatedMessage(settings));
        return result;
    }

    // An unreadable answer, or a member of another type, leaves the
    // fields empty; the status then speaks.
    const LoginAnswer answer = readLoginAnswer(response.body);
    if (answer.requireTotp) {
        result.requireTotp = true;
    } else if (!answer.accessToken.empty()) {
        result.token = answer.accessToken;
    } else {
        result.error = Error::failure("login falhou (status " + std::to_string(response.status) + ")");
    }
    return result;
}

GroupListing readGroupList(std::string_view body) {
    GroupListing listing;
    const auto parsed = readWholeOrderedJsonValue(body);
    if (parsed.error) {
        listing.error = parsed.error;
        return listing;
    }
    if (parsed.value.is_null()) return listing;
    if (!parsed.value.is_array()) {
        listing.error = Error::failure(std::string("json: cannot read ") + parsed.value.type_name() +
                                       " as a list of groups");
        return listing;
    }
    std::vector<Group> groups;
    for (const auto& item : parsed.value) {
        Group group;
        if (!item.is_object() && !item.is_null()) {
            listing.error = Error::failure(std::string("json: cannot read ") + item.type_name() + " as a group");
            return listing;
        }
        for (Error failure : {readInteger(item, "id", group.ID), readText(item, "name", group.Name),
                              readInteger(item, "parent_id", group.ParentID)}) {
            if (failure) {
                listing.error = failure;
                return listing;
            }
        }
        groups.push_back(std::move(group));
    }
    listing.groups = std::move(groups);
    return listing;
}

GroupListing fetchGroups(const Settings& settings, const std::string& token) {
    const ApiGetResult response = apiGet(settings, token, "/api/groups");
    if (response.error) return GroupListing{std::nullopt, response.error};
    return readGroupList(response.body);
}

}  // namespace quorvane
