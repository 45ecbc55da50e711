#include "log_quote.h"

#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace quorvane {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points that are not printable although they are valid: controls,
// format characters, separators other than the plain space, private use and
// noncharacters.
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t rune) {
    if ((rune & 0xFFFE) == 0xFFFE) return false;  // the last two of every plane
    for (const auto& range : kUnprintable) {
        if (rune >= range.first && rune <= range.last) return false;
    }
    return true;
}

void appendHex(std::string& out, const char* format, std::uint32_t value) {
    char buffer[16];
    int written = std::snprintf(buffer, sizeof buffer, format, value);
    out.append(buffer, static_cast<std::size_t>(written));
}

}  // namespace

std::string quoteForLog(std::string_view text) {
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            appendHex(out, "\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        const char32_t rune = utf8CodePoint(text, at, length);
        switch (rune) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrintable(rune)) {
                    out.append(text.substr(at, length));
                } else if (rune < 0x80) {
                    appendHex(out, "\\x%02x", static_cast<std::uint32_t>(rune));
                } else if (rune < 0x10000) {
                    appendHex(out, "\\u%04x", static_cast<std::uint32_t>(rune));
                } else {
                    appendHex(out, "\\U%08x", static_cast<std::uint32_t>(rune));
                }
        }
        at += length;
    }
    out += "\"";
    return out;
}

}  // namespace quorvane
