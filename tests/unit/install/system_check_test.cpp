#include <gtest/gtest.h>

#include <string>

#include "system_check.h"

namespace quorvane {
namespace {

TEST(SystemCheck, AMacOlderThanTheClientsMinimumIsRefused) {
    const struct {
        const char* swVers;  // what sw_vers -productVersion printed
        const char* minimum;
        bool supported;
    } cases[] = {
        {"10.13.6\n", "10.14", false},
        {"10.13\n", "10.14", false},
        {"10.14\n", "10.14", true},
        {"10.14.6\n", "10.14", true},
        {"11.0\n", "10.14", true},
        {"14.5\n", "10.14", true},
        {"10.15\n", "11.0", false},
        {"10.15.7\n", "11", false},  // a bare major stands for MAJOR.0.0
        {"11\n", "11.0", true},
        // A minimum with a patch is compared with it.
        {"10.14\n", "10.14.6", false},
        {"10.14.5\n", "10.14.6", false},
        {"10.14.6\n", "10.14.6", true},
        {"10.14.10\n", "10.14.6", true},  // compared as numbers, not as text
        {"10.15\n", "10.14.6", true},
        // An unknown version goes on: the page and the script still work there.
        {"", "10.14", true},
        {"ProductVersion: 10.13.6\n", "10.14", true},
        {"10.13.6.1\n", "10.14", true},
        // So does a minimum that is not a version.
        {"10.13.6\n", "", true},
        {"10.13.6\n", "dez", true},
    };
    for (const auto& c : cases) {
        const SystemSupport support = systemSupportFor(parseMacVersion(c.swVers), "1.4.9", c.minimum, false);
        EXPECT_EQ(support.supported, c.supported) << c.swVers << " vs " << c.minimum;
        EXPECT_EQ(support.message.empty(), c.supported) << c.swVers << " vs " << c.minimum;
        EXPECT_EQ(support.minimumMacos, c.minimum);
    }
}

TEST(SystemCheck, TheAnswerNamesThisMacTheClientAndItsMinimum) {
    const SystemSupport refused = systemSupportFor(parseMacVersion(" 10.13.6\n"), "1.4.9", "10.14", false);
    EXPECT_FALSE(refused.supported);
    EXPECT_EQ(refused.macosVersion, "10.13.6");
    EXPECT_EQ(refused.clientRelease, "1.4.9");
    EXPECT_EQ(refused.minimumMacos, "10.14");
    EXPECT_EQ(refused.message,
              "Este Mac tem o macOS 10.13.6, e o RustDesk 1.4.9 precisa do macOS 10.14 ou mais recente. "
              "Atualize o macOS antes de instalar.");

    const SystemSupport accepted = systemSupportFor(parseMacVersion("14.5\n"), "1.4.9", "10.14", false);
    EXPECT_TRUE(accepted.supported);
    EXPECT_EQ(accepted.macosVersion, "14.5");
    EXPECT_EQ(accepted.message, "");

    const SystemSupport unknown = systemSupportFor(parseMacVersion("garbage"), "1.4.9", "10.14", false);
    EXPECT_TRUE(unknown.supported);
    EXPECT_EQ(unknown.macosVersion, "");
    EXPECT_EQ(unknown.clientRelease, "1.4.9");
}

// The Intel slice run by Rosetta on Apple silicon would install the Intel
// client: it is refused on every Mac, whatever its version, with what the
// technician does about it.
TEST(SystemCheck, AnInstallerTranslatedByRosettaIsRefusedWhateverTheMac) {
    const char* const translated =
        "O instalador foi aberto pelo Rosetta e instalaria a versão para Intel do RustDesk neste Mac com Apple "
        "Silicon. Feche o instalador, desmarque “Abrir com o Rosetta” em Obter Informações (no Finder, clique no "
        "instalador com o botão direito) e abra-o de novo.";
    for (const char* swVers : {"14.5\n", "11.0\n", "garbage", "10.13.6\n"}) {
        SCOPED_TRACE(swVers);
        const SystemSupport refused = systemSupportFor(parseMacVersion(swVers), "1.4.9", "10.14", true);
        EXPECT_FALSE(refused.supported);
        EXPECT_EQ(refused.message, translated);
        EXPECT_EQ(refused.clientRelease, "1.4.9");
        EXPECT_EQ(refused.macosVersion, parseMacVersion(swVers).text);
    }
}

}  // namespace
}  // namespace quorvane
