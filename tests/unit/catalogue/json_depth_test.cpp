// The nesting limit of what is read from the catalogue, at the readers every
// answer goes through: refused before a value is built, counted outside
// strings only, over the first value only where only that one is read.

#include <gtest/gtest.h>

#include <string>

#include "json_depth.h"
#include "json_reading.h"

namespace quorvane {
namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
}

TEST(JsonDepth, TheReadersRefuseOnlyWhatNestsPastTheLimit) {
    const std::string brackets(1000, '[');
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"arrays at the limit", arrays(maxJsonDepth), false},
        {"arrays one past it", arrays(maxJsonDepth + 1), true},
        {"objects at the limit", objects(maxJsonDepth), false},
        {"objects one past it", objects(maxJsonDepth + 1), true},
        {"arrays and objects mixed past it", "[" + objects(maxJsonDepth) + "]", true},
        {"a hundred thousand deep", arrays(100000), true},
        {"past it after a byte order mark", "\xEF\xBB\xBF" + arrays(maxJsonDepth + 1), true},
        {"brackets inside a text", R"([")" + brackets + R"(", "}}}"])", false},
        {"brackets after an escaped quote", R"(["\")" + brackets + R"("])", false},
        {"an escaped backslash ends the text", R"(["\\", )" + arrays(maxJsonDepth) + "]", true},
        {"deep after the first value", "{} " + arrays(100000), false},
        {"deep after a first text", R"("[" )" + arrays(100000), false},
        {"deep after a first number", "12 " + arrays(100000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nestsTooDeep(c.text), c.refused);
        const std::string says = "json: a resposta do catálogo aninha mais de 64 níveis e foi recusada";
        const auto first = readFirstJsonValue(c.text);
        const auto whole = readWholeOrderedJsonValue(c.text);
        if (c.refused) {
            EXPECT_EQ(first.error.text(), says);
            EXPECT_EQ(whole.error.text(), says);
            EXPECT_TRUE(first.value.is_null());
        } else {
            // Accepted by the scan: the first value reads whole.
            EXPECT_FALSE(first.error) << first.error.text();
        }
    }
}

}  // namespace
}  // namespace quorvane
