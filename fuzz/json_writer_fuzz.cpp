// The writer of everything sent to the catalogue. From the input it builds a
// value (strings of any bytes, integers, floats, truth values, null, lists and
// objects, nested), writes it both as a map and as a record, and reads the
// text back with nlohmann's strict parser, token by token. Every string must
// come back as written, except that each byte starting no well-formed UTF-8
// sequence reads U+FFFD; map keys come in ascending byte order, record keys in
// insertion order; the text is compact and holds no raw '<', '>', '&', U+2028
// or U+2029.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json_writer.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Tokens = std::vector<std::string>;

ordered_json buildValue(FuzzedDataProvider& in, int depth) {
    const int kind = in.ConsumeIntegralInRange<int>(0, depth >= 4 ? 5 : 7);
    switch (kind) {
        case 0: return nullptr;
        case 1: return in.ConsumeBool();
        case 2: return in.ConsumeIntegral<std::int64_t>();
        case 3: return in.ConsumeIntegral<std::uint64_t>();
        case 4: {
            // Not-a-number and infinities have no JSON form; the system sends no floats.
            const double number = in.ConsumeFloatingPoint<double>();
            return std::isfinite(number) ? number : 0.5;
        }
        case 5: return in.ConsumeRandomLengthString(64);
        case 6: {
            ordered_json list = ordered_json::array();
            const int count = in.ConsumeIntegralInRange<int>(0, 6);
            for (int i = 0; i < count; ++i) list.push_back(buildValue(in, depth + 1));
            return list;
        }
        default: {
            ordered_json object = ordered_json::object();
            const int count = in.ConsumeIntegralInRange<int>(0, 6);
            for (int i = 0; i < count; ++i) {
                std::string key = in.ConsumeRandomLengthString(16);
                object[key] = buildValue(in, depth + 1);
            }
            return object;
        }
    }
}

std::string doubleToken(double number) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return "f:" + std::to_string(bits);
}

// The tokens a reader must see for `value`. Map keys are put in ascending
// order of their bytes here, by an unsigned byte comparison of our own.
void expectedTokens(const ordered_json& value, bool sortKeys, Tokens& out) {
    switch (value.type()) {
        case json::value_t::null: out.push_back("n"); break;
        case json::value_t::boolean: out.push_back(value.get<bool>() ? "b:1" : "b:0"); break;
        case json::value_t::number_integer: out.push_back("i:" + std::to_string(value.get<std::int64_t>())); break;
        case json::value_t::number_unsigned: out.push_back("i:" + std::to_string(value.get<std::uint64_t>())); break;
        case json::value_t::number_float: out.push_back(doubleToken(value.get<double>())); break;
        case json::value_t::string:
            out.push_back("s:" + fuzzing::replaceInvalidUtf8(value.get_ref<const std::string&>()));
            break;
        case json::value_t::array:
            out.push_back("[");
            for (const auto& element : value) expectedTokens(element, sortKeys, out);
            out.push_back("]");
            break;
        case json::value_t::object: {
            std::vector<std::string> keys;
            for (auto member = value.begin(); member != value.end(); ++member) keys.push_back(member.key());
            if (sortKeys) {
                std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
                    return std::lexicographical_compare(
                        a.begin(), a.end(), b.begin(), b.end(),
                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
                });
            }
            out.push_back("{");
            for (const auto& key : keys) {
                out.push_back("k:" + fuzzing::replaceInvalidUtf8(key));
                expectedTokens(value.at(key), sortKeys, out);
            }
            out.push_back("}");
            break;
        }
        default: FUZZ_CHECK(false, "unexpected kind of value built");
    }
}

// Records what the strict parser sees, in order.
struct TokenRecorder : nlohmann::json_sax<json> {
    Tokens tokens;
    bool null() override { return add("n"); }
    bool boolean(bool value) override { return add(value ? "b:1" : "b:0"); }
    bool number_integer(std::int64_t value) override { return add("i:" + std::to_string(value)); }
    bool number_unsigned(std::uint64_t value) override { return add("i:" + std::to_string(value)); }
    bool number_float(double value, const std::string&) override { return add(doubleToken(value)); }
    bool string(std::string& value) override { return add("s:" + value); }
    bool binary(binary_t&) override { return add("binary"); }
    bool start_object(std::size_t) override { return add("{"); }
    bool key(std::string& value) override { return add("k:" + value); }
    bool end_object() override { return add("}"); }
    bool start_array(std::size_t) override { return add("["); }
    bool end_array() override { return add("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool add(std::string token) {
        tokens.push_back(std::move(token));
        return true;
    }
};

Tokens readBack(const std::string& text) {
    TokenRecorder recorder;
    const bool parsed = json::sax_parse(text, &recorder, json::input_format_t::json, /*strict=*/true);
    if (!parsed) std::fprintf(stderr, "written text: %s\n", text.c_str());
    FUZZ_CHECK(parsed, "the written text does not parse as one JSON value");
    return recorder.tokens;
}

// Outside strings nothing but tokens; anywhere, none of the characters that
// must travel escaped.
void checkRawText(const std::string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        FUZZ_CHECK(c != '<' && c != '>' && c != '&', "a raw '<', '>' or '&' in the written text");
        FUZZ_CHECK(text.compare(i, 3, "\xE2\x80\xA8") != 0 && text.compare(i, 3, "\xE2\x80\xA9") != 0,
                   "a raw U+2028 or U+2029 in the written text");
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else {
            FUZZ_CHECK(c != ' ' && c != '\n' && c != '\r' && c != '\t', "white space between tokens");
            inString = c == '"';
        }
    }
}

void checkWritten(const std::string& text, const Tokens& expected) {
    checkRawText(text);
    const Tokens got = readBack(text);
    if (got != expected) {
        std::fprintf(stderr, "written text: %s\n", text.c_str());
        for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
            std::fprintf(stderr, "  read %s | expected %s\n", i < got.size() ? got[i].c_str() : "-",
                         i < expected.size() ? expected[i].c_str() : "-");
        }
    }
    FUZZ_CHECK(got == expected, "the written text reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw input as one string, then a built value.
    const std::string raw(reinterpret_cast<const char*>(data), size);
    checkWritten(quorvane::encodeJsonString(raw), Tokens{"s:" + fuzzing::replaceInvalidUtf8(raw)});

    FuzzedDataProvider in(data, size);
    const ordered_json record = buildValue(in, 0);
    Tokens inOrder, sorted;
    expectedTokens(record, false, inOrder);
    expectedTokens(record, true, sorted);
    checkWritten(quorvane::encodeJson(record), inOrder);
    checkWritten(quorvane::encodeJson(json(record)), sorted);
    return 0;
}
