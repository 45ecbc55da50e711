#include "json_reading.h"

#include <limits>
#include <sstream>

#include "json_depth.h"

namespace quorvane {
namespace {

Error tooDeep() {
    return Error::failure("json: a resposta do catálogo aninha mais de " + std::to_string(maxJsonDepth) +
                          " níveis e foi recusada");
}

template <class Json>
JsonRead<Json> readFirst(std::string_view text) {
    JsonRead<Json> result;
    if (nestsTooDeep(text)) {
        result.error = tooDeep();
        return result;
    }
    try {
        // Reading from a stream stops after the first value.
        std::istringstream in{std::string(text)};
        in >> result.value;
    } catch (const std::exception& failure) {
        result.value = nullptr;
        result.error = Error::failure(failure.what());
    }
    return result;
}

template <class Json>
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

Error wrongType(const char* key, const char* expected) {
    return Error::failure(std::string("json: the value of \"") + key + "\" is not " + expected);
}

}  // namespace

JsonRead<nlohmann::json> readFirstJsonValue(std::string_view text) { return readFirst<nlohmann::json>(text); }

JsonRead<nlohmann::ordered_json> readFirstOrderedJsonValue(std::string_view text) {
    return readFirst<nlohmann::ordered_json>(text);
}

JsonRead<nlohmann::ordered_json> readWholeOrderedJsonValue(std::string_view text) {
    JsonRead<nlohmann::ordered_json> result;
    if (nestsTooDeep(text)) {
        result.error = tooDeep();
        return result;
    }
    try {
        result.value = nlohmann::ordered_json::parse(text);
    } catch (const std::exception& failure) {
        result.value = nullptr;
        result.error = Error::failure(failure.what());
    }
    return result;
}

template <class Json>
Error readText(const Json& object, const char* key, std::string& field) {
    const Json* value = member(object, key);
    if (value == nullptr) return Error();
    if (!value->is_string()) return wrongType(key, "a string");
    field = value->template get<std::string>();
    return Error();
}

template <class Json>
Error readFlag(const Json& object, const char* key, bool& field) {
    const Json* value = member(object, key);
    if (value == nullptr) return Error();
    if (!value->is_boolean()) return wrongType(key, "true or false");
    field = value->template get<bool>();
    return Error();
}

template <class Json>
Error readInteger(const Json& object, const char* key, std::int64_t& field) {
    const Json* value = member(object, key);
    if (value == nullptr) return Error();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->template get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return wrongType(key, "a 64-bit integer");
        }
        field = static_cast<std::int64_t>(unsignedValue);
        return Error();
    }
    if (!value->is_number_integer()) return wrongType(key, "an integer");
    field = value->template get<std::int64_t>();
    return Error();
}

template Error readText(const nlohmann::json&, const char*, std::string&);
template Error readText(const nlohmann::ordered_json&, const char*, std::string&);
template Error readFlag(const nlohmann::json&, const char*, bool&);
template Error readFlag(const nlohmann::ordered_json&, const char*, bool&);
template Error readInteger(const nlohmann::json&, const char*, std::int64_t&);
template Error readInteger(const nlohmann::ordered_json&, const char*, std::int64_t&);

}  // namespace quorvane
