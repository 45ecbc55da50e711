#pragma once
// Reading the catalogue's answers. Unknown keys are ignored; a key that is
// missing or null leaves the field at its empty value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quorvane {

// The first JSON value at the start of text; what follows it is ignored.
// No value: the reader's error text.
template <class Json>
struct JsonRead {
    Json value;
    Error error;
};
JsonRead<nlohmann::json> readFirstJsonValue(std::string_view text);
JsonRead<nlohmann::ordered_json> readFirstOrderedJsonValue(std::string_view text);

// The whole of text as exactly one JSON value (white space may follow it).
JsonRead<nlohmann::ordered_json> readWholeOrderedJsonValue(std::string_view text);

// One member of an object, by its field type. Absent or null: the empty
// value. Present with another type: an error naming the key.
template <class Json>
Error readText(const Json& object, const char* key, std::string& field);
template <class Json>
Error readFlag(const Json& object, const char* key, bool& field);
template <class Json>
Error readInteger(const Json& object, const char* key, std::int64_t& field);

}  // namespace quorvane
