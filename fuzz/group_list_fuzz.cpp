// The group listing: the whole body must be one JSON value, an array of
// groups or null. For a body nlohmann reads as one value, the expected
// outcome follows from the reading rules: null gives no list; an array whose
// elements are objects (or null) with integer "id" and "parent_id" within 64
// bits and a text "name" (each may be missing or null) gives those groups in
// order; anything else is an error with a text. A body that is not one JSON
// value is always an error.

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json_depth.h"
#include "login.h"

namespace {

using nlohmann::json;

bool readInteger(const json& object, const char* key, std::int64_t& field) {
    if (!object.contains(key) || object.at(key).is_null()) return true;
    const json& value = object.at(key);
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        field = static_cast<std::int64_t>(value.get<std::uint64_t>());
        return true;
    }
    if (!value.is_number_integer()) return false;
    field = value.get<std::int64_t>();
    return true;
}

// No value: the body must be refused.
std::optional<std::vector<quorvane::Group>> expectedGroups(const json& value, bool& refused) {
    refused = false;
    if (value.is_null()) return std::nullopt;
    refused = true;
    if (!value.is_array()) return std::nullopt;
    std::vector<quorvane::Group> groups;
    for (const json& element : value) {
        quorvane::Group group;
        if (element.is_object()) {
            if (!readInteger(element, "id", group.ID) || !readInteger(element, "parent_id", group.ParentID)) {
                return std::nullopt;
            }
            if (element.contains("name") && !element.at("name").is_null()) {
                if (!element.at("name").is_string()) return std::nullopt;
                group.Name = element.at("name").get<std::string>();
            }
        } else if (!element.is_null()) {
            return std::nullopt;
        }
        groups.push_back(group);
    }
    refused = false;
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const quorvane::GroupListing listing = quorvane::readGroupList(body);
    if (listing.error) {
        FUZZ_CHECK(!listing.error.text().empty(), "an error without a text");
        FUZZ_CHECK(!listing.groups.has_value(), "an error together with a list");
    }

    const json whole = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (whole.is_discarded()) {
        FUZZ_CHECK(static_cast<bool>(listing.error), "a body that is not one JSON value was accepted");
        return 0;
    }
    if (fuzzing::jsonDepth(whole) > quorvane::maxJsonDepth) {
        FUZZ_CHECK(static_cast<bool>(listing.error), "a list nested past the limit was read");
        return 0;
    }
    bool refused = false;
    const auto expected = expectedGroups(whole, refused);
    FUZZ_CHECK(static_cast<bool>(listing.error) == refused, "accepted or refused against the reading rules");
    if (refused) return 0;
    FUZZ_CHECK(listing.groups.has_value() == expected.has_value(), "null and a list confused");
    if (!expected.has_value()) return 0;
    FUZZ_CHECK(listing.groups->size() == expected->size(), "wrong number of groups");
    for (std::size_t i = 0; i < expected->size(); ++i) {
        const quorvane::Group& got = (*listing.groups)[i];
        const quorvane::Group& want = (*expected)[i];
        FUZZ_CHECK(got.ID == want.ID && got.Name == want.Name && got.ParentID == want.ParentID,
                   "a group read differently");
    }
    return 0;
}
