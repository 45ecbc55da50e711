#include "client_id.h"

namespace quorvane {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <typename Accepts>
bool allOf(std::string_view text, Accepts accepts) {
    for (char c : text) {
        if (!accepts(c)) return false;
    }
    return true;
}

}  // namespace

bool isClientId(std::string_view text) {
    if (text.size() >= 6 && text.size() <= 10 && allOf(text, isAsciiDigit)) return true;
    return text.size() >= 6 && text.size() <= 16 && isAsciiLetter(text[0]) &&
           allOf(text.substr(1), [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-'; });
}

}  // namespace quorvane
