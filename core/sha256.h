#pragma once
// SHA-256 (FIPS 180-4), for the digests the administrator statement and the
// root script check: the script's, taken when it is rendered, and the
// client image's, taken when the executable is built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

class Sha256 {
public:
    Sha256();
    void add(std::span<const unsigned char> bytes);
    void add(std::string_view text);
    // The digest as 64 lower-case hexadecimal digits. Ends the hashing: call
    // it once.
    std::string hexDigest();

private:
    void compress(const unsigned char* block);
    std::uint32_t state_[8];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

std::string sha256Hex(std::string_view text);
std::string sha256Hex(std::span<const unsigned char> bytes);

}  // namespace quorvane
