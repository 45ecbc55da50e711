#include "json_writer.h"

#include <cstdint>

#include "utf8.h"

namespace quorvane {
namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
            ++i;
            continue;
        }
        if (length == 3 && text.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
        } else if (length == 3 && text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
        } else if (length > 1) {
            out.append(text.substr(i, length));
        } else {
            const char c = text[i];
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<':
                case '>':
                case '&': appendUnicodeEscape(out, static_cast<unsigned char>(c)); break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        appendUnicodeEscape(out, static_cast<unsigned char>(c));
                    } else {
                        out += c;
                    }
            }
        }
        i += length;
    }
    out += '"';
}

template <class Json>
void appendValue(std::string& out, const Json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean: out += value.template get<bool>() ? "true" : "false"; break;
        case Type::number_integer: out += std::to_string(value.template get<std::int64_t>()); break;
        case Type::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); break;
        case Type::number_float: out += value.dump(); break;  // shortest text that reads back the same
        case Type::string: appendString(out, value.template get_ref<const std::string&>()); break;
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                appendValue(out, element);
            }
            out += ']';
            break;
        }
        case Type::object: {
            out += '{';
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) out += ',';
                first = false;
                appendString(out, member.key());
                out += ':';
                appendValue(out, *member);
            }
            out += '}';
            break;
        }
        default: out += "null"; break;  // null, and kinds this system never sends
    }
}

}  // namespace

std::string encodeJson(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

std::string encodeJson(const nlohmann::ordered_json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

std::string encodeJsonString(std::string_view text) {
    std::string out;
    appendString(out, text);
    return out;
}

}  // namespace quorvane
