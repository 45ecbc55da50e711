// The nesting scan that runs before every parse of outside JSON. On any
// text it ends without fault; on a text nlohmann reads as one whole value it
// refuses exactly the values nesting past the limit, counted on the parsed
// value; and what follows the first value never changes its verdict.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool refused = quorvane::nestsTooDeep(text);

    const nlohmann::json whole = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (whole.is_discarded()) return 0;
    FUZZ_CHECK(refused == (fuzzing::jsonDepth(whole) > quorvane::maxJsonDepth),
               "the scan and the parsed value disagree on the depth");
    // A scalar's text could take the follower as more of itself.
    if (whole.is_array() || whole.is_object() || whole.is_string()) {
        const std::string followed = std::string(text) + " " + std::string(100, '[');
        FUZZ_CHECK(quorvane::nestsTooDeep(followed) == refused, "text after the first value changed the verdict");
    }
    return 0;
}
