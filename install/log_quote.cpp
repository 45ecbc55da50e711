#include "log_quote.h"

#include <cstdint>
#include <cstdio>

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

// Decodes one UTF-8 sequence at text[at]; gives its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
std::size_t decodeRune(std::string_view text, std::size_t at, char32_t& rune) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        rune = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, rune = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, rune = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, rune = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        rune = (rune << 6) | (byte(i) & 0x3F);
    }
    if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return length;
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
        char32_t rune = 0;
        std::size_t length = decodeRune(text, at, rune);
        if (length == 0) {
            appendHex(out, "\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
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
