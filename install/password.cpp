#include "password.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/types.h>  // before sys/random.h on macOS
#include <sys/random.h>
#include <unistd.h>

namespace quorvane {
namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;  // 62
constexpr std::size_t kMaxEntropyRequest = 256;              // getentropy's limit per call

int systemRandom(void* buffer, std::size_t size) { return ::getentropy(buffer, size); }

[[noreturn]] void randomSourceFailed(int error) {
    std::fprintf(stderr, "quorvane-installer: fatal: the secure random source failed (%s); stopping rather than "
                         "making a weak machine password\n", std::strerror(error));
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::string generatePasswordFrom(std::size_t length, RandomSource source) {
    std::vector<unsigned char> bytes(length);
    for (std::size_t filled = 0; filled < length;) {
        const std::size_t chunk = std::min(length - filled, kMaxEntropyRequest);
        if (source(bytes.data() + filled, chunk) != 0) randomSourceFailed(errno);
        filled += chunk;
    }
    // b mod 62 keeps every byte: a to h come slightly more often (5/256
    // against 4/256), which the password's length more than covers.
    std::string password(length, '\0');
    for (std::size_t i = 0; i < length; ++i) password[i] = kAlphabet[bytes[i] % kAlphabetSize];
    return password;
}

std::string generatePassword(std::size_t length) { return generatePasswordFrom(length, systemRandom); }

}  // namespace quorvane
