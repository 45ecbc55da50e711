// The two answers read before a login: the download-info record (the
// published minimum build) and the login answer (token, code request). Both
// read the first JSON value of the body and ignore what follows it.
//
// When the body is exactly one JSON value, the expected fields follow from
// the reading rules: unknown keys ignored, a missing or null key leaves the
// empty value; a member of the wrong type makes the download-info record
// unreadable (no minimum) and leaves only that one login field empty. The same
// body followed by any text must read the same.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json_depth.h"
#include "login.h"

namespace {

using nlohmann::json;

// What a member holds, by the reading rules: absent/null, the right type, or
// the wrong one.
enum class Member { Empty, Right, Wrong };

Member textMember(const json& object, const char* key, std::string& field) {
    if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return Member::Empty;
    if (!object.at(key).is_string()) return Member::Wrong;
    field = object.at(key).get<std::string>();
    return Member::Right;
}

std::string expectedMinimum(const json& value) {
    if (!value.is_object() && !value.is_null()) return "";
    std::string build, mac;
    if (textMember(value, "min_installer_build", build) == Member::Wrong) return "";
    if (textMember(value, "min_installer_build_mac", mac) == Member::Wrong) return "";
    return mac.empty() ? build : mac;
}

quorvane::LoginAnswer expectedLogin(const json& value) {
    quorvane::LoginAnswer answer;
    textMember(value, "access_token", answer.accessToken);
    if (value.is_object() && value.contains("require_totp") && value.at("require_totp").is_boolean()) {
        answer.requireTotp = value.at("require_totp").get<bool>();
    }
    return answer;
}

bool same(const quorvane::LoginAnswer& a, const quorvane::LoginAnswer& b) {
    return a.accessToken == b.accessToken && a.requireTotp == b.requireTotp;
}

// Texts that cannot continue the value before them (a number could take
// more digits, a literal more letters).
const char* const kFollowers[] = {" garbage", "}", "]]", ",{\"access_token\":\"x\"}", "\n\x01\xff"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string minimum = quorvane::publishedMinimumBuild(body);
    const quorvane::LoginAnswer login = quorvane::readLoginAnswer(body);

    const json whole = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (whole.is_discarded()) return 0;
    if (fuzzing::jsonDepth(whole) > quorvane::maxJsonDepth) {
        FUZZ_CHECK(minimum.empty(), "download-info: a value nested past the limit was read");
        FUZZ_CHECK(login.accessToken.empty() && !login.requireTotp, "login: a value nested past the limit was read");
        return 0;
    }

    FUZZ_CHECK(minimum == expectedMinimum(whole), "download-info: wrong minimum for a whole JSON value");
    FUZZ_CHECK(same(login, expectedLogin(whole)), "login: wrong fields for a whole JSON value");

    const char* follower = kFollowers[size % (sizeof kFollowers / sizeof *kFollowers)];
    const std::string followed = std::string(body) + follower;
    FUZZ_CHECK(quorvane::publishedMinimumBuild(followed) == minimum, "download-info: text after the value changed it");
    FUZZ_CHECK(same(quorvane::readLoginAnswer(followed), login), "login: text after the value changed it");
    return 0;
}
