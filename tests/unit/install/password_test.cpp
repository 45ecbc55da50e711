#include "password.h"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(MachinePassword, HasTheRequestedLengthFromTheAlphabet) {
    for (std::size_t length : {0u, 1u, 16u, 300u}) {  // 300 needs more than one request to the source
        SCOPED_TRACE(length);
        const std::string password = generatePassword(length);
        ASSERT_EQ(password.size(), length);
        EXPECT_EQ(password.find_first_not_of(kAlphabet), std::string::npos) << password;
    }
}

TEST(MachinePassword, DiffersBetweenCalls) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) seen.insert(generatePassword(16));
    EXPECT_EQ(seen.size(), 20u);
}

// Fills with 0, 1, 2, ... continuing across requests, so the mapping and
// the place of each chunk can be checked byte by byte.
unsigned counter = 0;
int countingSource(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(counter++);
    return 0;
}

TEST(MachinePassword, MapsEachByteModuloSixtyTwo) {
    counter = 0;
    const std::string password = generatePasswordFrom(600, countingSource);
    ASSERT_EQ(password.size(), 600u);
    for (std::size_t i = 0; i < password.size(); ++i) {
        ASSERT_EQ(password[i], kAlphabet[(i % 256) % 62]) << "at " << i;
    }
    // The bytes 248 to 255 wrap onto a to h.
    EXPECT_EQ(password.substr(248, 8), "abcdefgh");
}

int failingSource(void*, std::size_t) {
    errno = EIO;
    return -1;
}

TEST(MachinePasswordDeathTest, FailingRandomSourceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(generatePasswordFrom(16, failingSource), "secure random source failed");
}

}  // namespace
}  // namespace quorvane
