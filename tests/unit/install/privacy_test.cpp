#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privacy.h"
#include "reveal.h"

namespace quorvane {
namespace {

std::vector<std::string> idsOf(const PrivacyAdvice& advice) {
    std::vector<std::string> ids;
    for (const auto& permission : advice.permissions) ids.push_back(permission.id);
    return ids;
}

std::vector<std::string> namesOf(const PrivacyAdvice& advice) {
    std::vector<std::string> names;
    for (const auto& permission : advice.permissions) names.push_back(permission.name);
    return names;
}

const std::vector<std::string> kAll = {"screen-recording", "accessibility", "input-monitoring"};
const char* const kScreenUpTo14 = "Gravação de Tela";
const char* const kScreenFrom15 = "Gravação de Tela e Áudio do Sistema";

TEST(Privacy, TheMacosVersionDecidesWhichPermissionsAreListedAndHowTheyAreNamed) {
    const char* const olderPanes = "Preferências do Sistema ▸ Segurança e Privacidade ▸ Privacidade";
    const char* const newerPanes = "Ajustes do Sistema ▸ Privacidade e Segurança";
    const char* const eitherPanes = "Ajustes do Sistema (ou Preferências do Sistema) ▸ Privacidade";
    const struct {
        const char* swVers;  // what sw_vers -productVersion printed
        const char* version;
        std::vector<std::string> ids;
        const char* where;
        const char* screen;  // the screen pane's name; null when it is not listed
    } cases[] = {
        {"10.13\n", "10.13", {"accessibility"}, olderPanes, nullptr},
        {"10.14.6\n", "10.14", {"accessibility"}, olderPanes, nullptr},
        {"10.15\n", "10.15", kAll, olderPanes, kScreenUpTo14},
        {"10.16\n", "10.16", kAll, olderPanes, kScreenUpTo14},
        {"11.7.10\n", "11.7", kAll, olderPanes, kScreenUpTo14},
        {"12.7.6", "12.7", kAll, olderPanes, kScreenUpTo14},
        {"13.0\n", "13.0", kAll, newerPanes, kScreenUpTo14},
        {"14.7.5\n", "14.7", kAll, newerPanes, kScreenUpTo14},
        {"15.0\n", "15.0", kAll, newerPanes, kScreenFrom15},
        {" 15.3.1 \n", "15.3", kAll, newerPanes, kScreenFrom15},
        {"26.0\n", "26.0", kAll, newerPanes, kScreenFrom15},
        // Anything else is an unknown version: every permission is listed,
        // the screen pane by the name the newer one begins with.
        {"", "", kAll, eitherPanes, kScreenUpTo14},
        {"ProductVersion: 14.5\n", "", kAll, eitherPanes, kScreenUpTo14},
        {"14.5.1.2\n", "", kAll, eitherPanes, kScreenUpTo14},
        {"14.\n", "", kAll, eitherPanes, kScreenUpTo14},
        {"9.2\n", "", kAll, eitherPanes, kScreenUpTo14},
        {"10.99999\n", "", kAll, eitherPanes, kScreenUpTo14},
        {"10.14\n14.5\n", "", kAll, eitherPanes, kScreenUpTo14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swVers);
        const PrivacyAdvice advice = privacyAdviceFor(parseMacVersion(c.swVers));
        EXPECT_EQ(advice.macosVersion, c.version);
        EXPECT_EQ(idsOf(advice), c.ids);
        EXPECT_EQ(advice.settingsPath, c.where);
        std::vector<std::string> names;
        if (c.screen != nullptr) names.push_back(c.screen);
        names.push_back("Acessibilidade");
        if (c.screen != nullptr) names.push_back("Monitoramento de Entrada");
        EXPECT_EQ(namesOf(advice), names);
    }
}

TEST(Privacy, OnlyThePanesOfTheFixedListAreOpened) {
    std::vector<std::string> opened;
    const AddressOpener recordingOpen = [&](const std::string& address) {
        opened.push_back(address);
        ProcessResult run;
        run.started = run.exited = true;
        run.exitStatus = 0;
        return run;
    };
    EXPECT_FALSE(openPrivacyPane("screen-recording", recordingOpen));
    EXPECT_FALSE(openPrivacyPane("accessibility", recordingOpen));
    EXPECT_FALSE(openPrivacyPane("input-monitoring", recordingOpen));
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"}));

    opened.clear();
    const char* refused[] = {"", "Accessibility", " accessibility", "accessibility\n", "Privacy_ScreenCapture",
                             "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera",
                             "https://example.com", "/Applications/Utilities/Terminal.app", "-a", "camera"};
    for (const char* id : refused) {
        Error error = openPrivacyPane(id, recordingOpen);
        ASSERT_TRUE(error) << id;
        EXPECT_EQ(error.text().rfind("permissão desconhecida: \"", 0), 0u) << error.text();
    }
    EXPECT_EQ(openPrivacyPane("a\nb", recordingOpen).text().rfind("permissão desconhecida: \"a\\nb\"; ", 0), 0u);
    EXPECT_EQ(opened, std::vector<std::string>{});
}

TEST(Privacy, AFailedOpenSaysWhyInThePagesLanguage) {
    const AddressOpener failing = [](const std::string& address) {
        ProcessResult run;
        run.started = run.exited = true;
        run.exitStatus = 1;
        run.error = Error::failure("exit status 1");
        run.output = "No application knows how to open URL " + address + ".\n";
        return run;
    };
    EXPECT_EQ(openPrivacyPane("accessibility", failing).text(),
              "não foi possível abrir os ajustes de privacidade do macOS (No application knows how to open URL "
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility.)");
    const AddressOpener missing = [](const std::string&) {
        ProcessResult run;
        run.error = Error::failure("start open: No such file or directory");
        return run;
    };
    EXPECT_EQ(openPrivacyPane("accessibility", missing).text(),
              "não foi possível abrir os ajustes de privacidade do macOS (start open: No such file or directory)");
    const AddressOpener hung = [](const std::string&) {
        ProcessResult run;
        run.started = run.timedOut = true;
        run.error = Error::failure("time limit of 10000 ms");
        return run;
    };
    EXPECT_EQ(openPrivacyPane("accessibility", hung).text(),
              "não foi possível abrir os ajustes de privacidade do macOS: o sistema não respondeu em 10 s");
}

TEST(Reveal, TheLogIsShownByItsFullPathOrTheErrorSaysWhyAndWhereItIs) {
    const std::string log = "/Users/tecnico/Library/Logs/Quorvane/installer.log";
    std::vector<std::vector<std::string>> ran;
    const auto ending = [&](int status, const std::string& said, bool timedOut = false) {
        return OpenRunner([&ran, status, said, timedOut](const std::vector<std::string>& arguments) {
            ran.push_back(arguments);
            ProcessResult run;
            run.started = true;
            run.exited = !timedOut;
            run.timedOut = timedOut;
            run.exitStatus = status;
            if (status != 0 || timedOut) run.error = Error::failure("exit status " + std::to_string(status));
            run.output = said;
            return run;
        });
    };
    EXPECT_FALSE(revealInFinder(log, ending(0, "")));
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{{"-R", log}}));

    const struct {
        OpenRunner open;
        std::string text;
    } failures[] = {
        // What open prints for a file that is not there, and its status 1.
        {ending(1, "The file " + log + " does not exist.\n"),
         "não foi possível mostrar o log no Finder (The file " + log + " does not exist.). O arquivo fica em " + log},
        {ending(1, ""), "não foi possível mostrar o log no Finder (exit status 1). O arquivo fica em " + log},
        {ending(0, "", true),
         "não foi possível mostrar o log no Finder: o sistema não respondeu em 10 s. O arquivo fica em " + log},
    };
    for (const auto& failure : failures) EXPECT_EQ(revealInFinder(log, failure.open).text(), failure.text);

    // Only a full path goes to open: another would be read from wherever it starts.
    ran.clear();
    for (const char* path : {"", "installer.log", "-R"}) {
        EXPECT_EQ(revealInFinder(path, ending(0, "")).text(),
                  "não foi possível mostrar o log no Finder: o caminho do log não é conhecido");
    }
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace quorvane
