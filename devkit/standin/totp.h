#pragma once
// Time-based one-time codes as authenticator apps make them: HMAC-SHA1 over
// 30-second steps, six digits, secrets in base32.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::standin {

// Upper- or lower-case base32 with optional padding and spaces; no value when
// it holds another character.
std::optional<std::vector<unsigned char>> decodeBase32(std::string_view text);

// The code for the 30-second step that holds unixTime.
std::string totpCode(const std::vector<unsigned char>& key, std::int64_t unixTime);

// Accepts the current step and one step either side, for clock drift.
bool totpAccepts(const std::vector<unsigned char>& key, std::string_view code, std::int64_t unixTime);

}  // namespace quorvane::standin
