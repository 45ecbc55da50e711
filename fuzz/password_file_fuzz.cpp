// The host's own check of the client's password file: does its text hold a
// line that sets a non-empty password? Checked against a model of the rule
// written here (lines at line feeds, trimmed; "password" as the first eight
// bytes; an "="; after the first "=" a trimmed value that is not empty, "" or
// ''). The check of the files on disk reads each file whole and applies this
// same function to its text.

#include <string>
#include <string_view>

#include "client_config.h"
#include "fuzz_support.h"

namespace {

std::string trimmed(std::string_view text) {
    const char* const blanks = " \t\n\r\v\f";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return "";
    const auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(begin, end - begin + 1));
}

bool modelSetsPassword(const std::string& content) {
    std::size_t begin = 0;
    while (begin <= content.size()) {
        std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        const std::string line = trimmed(std::string_view(content).substr(begin, end - begin));
        const auto equals = line.find('=');
        if (line.compare(0, 8, "password") == 0 && equals != std::string::npos) {
            const std::string value = trimmed(std::string_view(line).substr(equals + 1));
            if (!value.empty() && value != "\"\"" && value != "''") return true;
        }
        begin = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const bool set = quorvane::textSetsPassword(content);
    FUZZ_CHECK(set == modelSetsPassword(content), "the password check disagrees with the rule");
    return 0;
}
