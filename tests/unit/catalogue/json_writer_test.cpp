#include <gtest/gtest.h>

#include <string>

#include "json_writer.h"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonWriter, EscapesStringsByTheCatalogueRules) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a<b&c>", R"("a\u003cb\u0026c\u003e")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"tab\tline\ncr\r", R"("tab\tline\ncr\r")"},
        {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
        {"\x1f", R"("\u001f")"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
        {"São Paulo — Água ☕ 🖥", "\"São Paulo — Água ☕ 🖥\""},  // valid UTF-8 stays as it is
        {"/ and \x7f", "\"/ and \x7f\""},
        // Each byte that starts no valid sequence becomes U+FFFD.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},                                  // stray continuation byte
        {"\xC3", "\"\xEF\xBF\xBD\""},                                     // sequence cut short at the end
        {"\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},                   // sequence cut short mid-text
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                     // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},     // encoded surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // beyond U+10FFFF
        {"\xFF<", "\"\xEF\xBF\xBD\\u003c\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJsonString(c.in), c.out) << c.in;
        EXPECT_EQ(encodeJson(json(c.in)), c.out) << c.in;
        // Whatever came in, what goes out is JSON that reads back.
        EXPECT_FALSE(json::parse(c.out, nullptr, false).is_discarded()) << c.out;
    }
}

TEST(JsonWriter, MapsGoOutInByteOrderAndRecordsInDeclarationOrder) {
    json map;
    map["b"] = 1;
    map["a"] = 2;
    map["é"] = 3;  // bytes C3 A9 sort after every ASCII key
    map["Z"] = 4;
    map["a<"] = "x&y";
    EXPECT_EQ(encodeJson(map), R"({"Z":4,"a":2,"a\u003c":"x\u0026y","b":1,"é":3})");

    ordered_json record;
    record["peers"] = ordered_json::array({ordered_json{{"id", "1"}, {"tags", nullptr}}});
    record["tag_colors"] = "{}";
    record["after"] = ordered_json{{"z", true}, {"a", false}};
    EXPECT_EQ(encodeJson(record), R"({"peers":[{"id":"1","tags":null}],"tag_colors":"{}","after":{"z":true,"a":false}})");
}

TEST(JsonWriter, WritesCompactValuesOfEveryKind) {
    const json value = {{"n", nullptr},          {"t", true},    {"f", false},
                        {"neg", -9223372036854775807LL - 1}, {"big", 18446744073709551615ULL},
                        {"list", json::array({1, "2", json::array(), json::object()})}};
    EXPECT_EQ(encodeJson(value),
              R"({"big":18446744073709551615,"f":false,"list":[1,"2",[],{}],"n":null,"neg":-9223372036854775808,"t":true})");
}

}  // namespace
}  // namespace quorvane
