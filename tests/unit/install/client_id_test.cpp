#include <gtest/gtest.h>

#include "client_id.h"

namespace quorvane {
namespace {

TEST(ClientId, OnlyTheIdsShapeIsAccepted) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        // What the client prints when it refuses, as it comes and with its blanks stripped.
        {"Installation and administrative privileges required!", false},
        {"Installationandadministrativeprivilegesrequired!", false},
        {"Settings are disabled!", false},
        // Digits: 6 to 10 of them.
        {"0", false},
        {"12345", false},
        {"123456", true},
        {"1234567890", true},
        {"12345678901", false},
        // A custom ID: a letter, then 5 to 15 letters, digits, '_' or '-'.
        {"a12345", true},
        {"abc_de-f", true},
        {"Z-_-_-", true},
        {"abcde", false},
        {"a123456789012345", true},
        {"a1234567890123456", false},
        {"1abcdef", false},
        {"_abcdef", false},
        {"-abcdef", false},
        {"abc.def", false},
        // Blanks and anything outside ASCII.
        {"123 456 789", false},
        {" 123456", false},
        {"123456\n", false},
        {"abcdéf", false},
        {"ábcdef", false},
        {"１２３４５６", false},  // full-width digits
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isClientId(c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_FALSE(isClientId(std::string_view("123456\0", 7)));  // a NUL byte after the digits
}

}  // namespace
}  // namespace quorvane
