#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "install_script.h"
#include "log_quote.h"
#include "orchestration.h"

namespace quorvane {
namespace {

TEST(QuoteForLog, EscapesWhatAReaderCouldNotSee) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Recepção 02", "\"Recepção 02\""},
        {R"(sala "A")", R"("sala \"A\"")"},
        {R"(C:\temp)", R"("C:\\temp")"},
        {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
        {"\xc2\x85 \xc2\xa0 \xc2\xad", R"("\u0085 \u00a0 \u00ad")"},
        {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\x8b\xef\xbb\xbf", R"("\u2028\u2029\u200b\ufeff")"},
        {"\xf3\xa0\x80\x81 \xf4\x8f\xbf\xbd", R"("\U000e0001 \U0010fffd")"},
        {"emoji 😀 ação — ok", "\"emoji 😀 ação — ok\""},
        {"bad \xff\xfe end", R"("bad \xff\xfe end")"},
        {"cut \xc3", R"("cut \xc3")"},
        {"overlong \xc0\xaf", R"("overlong \xc0\xaf")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \xed\xa0\x80")"},
        {"100% %d %q", R"("100% %d %q")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteForLog(c.text), c.expected) << c.text;
}

TEST(ElevatedRun, StatementAndRefusalAreReadExactly) {
    // An AppleScript string literal: each backslash and double quote
    // escaped, nothing else (the command itself holds double quotes).
    const auto literal = [](const std::string& text) {
        std::string escaped = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        return escaped + "\"";
    };
    const std::string digest(64, 'a');
    const std::pair<const char*, const char*> places[] = {
        {"/private/var/run/quorvane.0123456789abcdef", "/var/folders/x/T/quorvane.Ab12Cd/install.sh"},
        {"/r/a\"b", "/p/c\\d.sh"},
    };
    for (const auto& [rootFolder, scriptPath] : places) {
        EXPECT_EQ(elevatedStatement(rootFolder, scriptPath, digest),
                  "do shell script " + literal(elevatedCommand(rootFolder, scriptPath, digest)) +
                      " with prompt \"O Instalador Quorvane precisa instalar e configurar o RustDesk (acesso remoto) "
                      "nesta máquina.\" with administrator privileges");
    }
    struct Case {
        const char* errorOutput;
        bool cancelled;
    };
    const Case cases[] = {
        {"0:95: execution error: User canceled. (-128)\n", true},
        {"User canceled", true},
        {"(-128)", true},
        {"user canceled", false},
        {"USER CANCELED", false},
        {"execution error: The administrator user name or password was incorrect. (-60007)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wasCancelledAtPrompt(c.errorOutput), c.cancelled) << c.errorOutput;
}

}  // namespace
}  // namespace quorvane
