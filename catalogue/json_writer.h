#pragma once
// The one JSON writer for everything sent to the catalogue: compact output,
// '<' '>' '&' and U+2028/U+2029 escaped inside strings, and bytes that are not
// valid UTF-8 replaced by U+FFFD, so a stray byte in an alias or host name
// never makes a request fail or carry broken JSON.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

// Object members in ascending byte order of their keys (a map).
std::string encodeJson(const nlohmann::json& value);

// Object members in insertion order (a record, built in declaration order).
std::string encodeJson(const nlohmann::ordered_json& value);

// text as a JSON string literal, quotes included, by the rules above.
std::string encodeJsonString(std::string_view text);

}  // namespace quorvane
