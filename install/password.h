#pragma once
// The machine's permanent password for the remote-desktop client.

#include <cstddef>
#include <string>

namespace quorvane {

// `length` letters and digits drawn from the system's secure random source
// (getentropy). Should the source fail, the process stops with a message on
// standard error: a password is never made from bytes that were not filled.
std::string generatePassword(std::size_t length);

// Fills `buffer` with `size` random bytes; 0 on success, -1 with errno set on
// failure. getentropy's shape.
using RandomSource = int (*)(void* buffer, std::size_t size);

// generatePassword with the random source given, for tests.
std::string generatePasswordFrom(std::size_t length, RandomSource source);

}  // namespace quorvane
