/*
 * Decodes a base32 secret into key bytes, derives a six-digit code from key and time, and checks a
 * code by recomputing it, keeping no state between calls.
 */
#include "totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

namespace quorvane::standin {

std::optional<std::vector<unsigned char>> decodeBase32(std::string_view text) {
    static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::vector<unsigned char> bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == ' ') continue;
        const auto index = alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (index == std::string_view::npos) return std::nullopt;
        // Old bits may shift off the top: at most 12 low bits are still unread here.
        buffer = (buffer << 5) | static_cast<unsigned>(index);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    // Leftover bits, fewer than 8, are dropped: "MY" carries 10 bits and yields the single byte
    // 0x66.
    return bytes;
}

std::string totpCode(const std::vector<unsigned char>& key, std::int64_t unixTime) {
    std::uint64_t step = static_cast<std::uint64_t>(unixTime / 30);
    unsigned char counter[8];
    // The HMAC input must be the step number with its most significant byte first, so filling runs
    // backwards.
    for (int i = 7; i >= 0; --i) {
        counter[i] = static_cast<unsigned char>(step & 0xFF);
        step >>= 8;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, digest, &length);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, within SHA-1's 20.
    const int offset = digest[length - 1] & 0x0F;
    const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(digest[offset + 3]);
    std::string code = std::to_string(binary % 1000000);
    // Restores leading zeros: 5924 becomes "005924".
    return std::string(6 - code.size(), '0') + code;
}

bool totpAccepts(const std::vector<unsigned char>& key, std::string_view code, std::int64_t unixTime) {
    // Each drift equals one step: time 59 tries steps 0, 1 and 2.
    for (std::int64_t drift : {-30, 0, 30}) {
        if (totpCode(key, unixTime + drift) == code) return true;
    }
    return false;
}

}  // namespace quorvane::standin
