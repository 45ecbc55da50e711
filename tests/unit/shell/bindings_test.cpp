#include <gtest/gtest.h>

#include <string>

#include "bindings.h"

namespace quorvane {
namespace {

using shell::Json;

// Nothing a test runs may reach a real catalogue: this address refuses at once.
Settings testSettings(const std::string& binaryPath) {
    Settings settings;
    settings.appVersion = "2.0.2";
    settings.buildDate = "202606191452";
    settings.apiBaseURL = "https://127.0.0.1:9";
    settings.rdBinaryPath = binaryPath;
    settings.installerLogPath = "/nonexistent-dir/quorvane_installer.log";
    settings.clientRelease = "1.4.9";
    settings.clientMinimumMacos = "10.14";
    return settings;
}

shell::Outcome callBound(App& app, const std::string& method, const Json& args) {
    for (const auto& binding : bindApp(app)) {
        if (binding.object == "App" && binding.method == method) return binding.run(args);
    }
    ADD_FAILURE() << "App." << method << " is not bound";
    return {};
}

TEST(Bindings, BindTheWizardsOperationsTheSystemCheckAndTheSummarys) {
    App app(testSettings("/nonexistent"), {});
    std::vector<std::string> names;
    for (const auto& binding : bindApp(app)) names.push_back(binding.object + "." + binding.method);
    EXPECT_EQ(names, (std::vector<std::string>{"App.Login", "App.FetchGroups", "App.CheckExisting",
                                               "App.GetVersion", "App.StartInstall", "App.SystemCheck",
                                               "App.PrivacyPermissions", "App.OpenPrivacyPane", "App.RestartClient",
                                               "App.RetryRegistration", "App.LoginAgain", "App.ShowLog"}));
}

TEST(Bindings, SystemCheckAnswersWithTheCarriedClientsFacts) {
    App app(testSettings("/nonexistent"), {});
    auto check = callBound(app, "SystemCheck", Json::array());
    ASSERT_FALSE(check.error) << check.error.text();
#ifdef __APPLE__
    // Every macOS this CI runs is newer than the client's minimum.
    EXPECT_EQ(check.value["supported"], Json(true)) << check.value.dump();
    EXPECT_FALSE(check.value["macos_version"].get<std::string>().empty()) << check.value.dump();
    EXPECT_EQ(check.value["message"], Json("")) << check.value.dump();
#else
    // Outside a Mac (no sw_vers) the version is unknown, and that is no reason to refuse.
    EXPECT_EQ(check.value.dump(), R"({"supported":true,"macos_version":"","client_release":"1.4.9",)"
                                  R"("minimum_macos":"10.14","message":""})");
#endif
}

TEST(Bindings, TheSummarysOperations) {
    App app(testSettings("/nonexistent"), {});
    auto advice = callBound(app, "PrivacyPermissions", Json::array());
    ASSERT_FALSE(advice.error) << advice.error.text();
#ifdef __APPLE__
    // A Mac knows its version; every release this CI runs asks for all three.
    EXPECT_FALSE(advice.value["macos_version"].get<std::string>().empty()) << advice.value.dump();
    EXPECT_EQ(advice.value["permissions"].size(), 3u) << advice.value.dump();
#else
    // Outside a Mac (no sw_vers) the version is unknown and all three are listed.
    EXPECT_EQ(advice.value.dump(),
              R"({"macos_version":"","settings_path":"Ajustes do Sistema (ou Preferências do Sistema) ▸ Privacidade",)"
              R"("permissions":[{"id":"screen-recording","name":"Gravação de Tela","purpose":"para ver a tela desta máquina"},)"
              R"({"id":"accessibility","name":"Acessibilidade","purpose":"para controlar o mouse e o teclado"},)"
              R"({"id":"input-monitoring","name":"Monitoramento de Entrada","purpose":"para o teclado remoto funcionar"}]})");
#endif

    // A pane off the fixed list is refused before anything runs.
    auto pane = callBound(app, "OpenPrivacyPane", Json{"Privacy_Camera"});
    ASSERT_TRUE(pane.error);
    EXPECT_EQ(pane.error.text().rfind("permissão desconhecida: \"Privacy_Camera\"", 0), 0u) << pane.error.text();

#ifndef __APPLE__
    // Outside a Mac, stat has no -f%u: the restart rejects with the reason.
    auto restart = callBound(app, "RestartClient", Json::array());
    ASSERT_TRUE(restart.error);
    EXPECT_EQ(restart.error.text().rfind("não foi possível reiniciar o RustDesk: ", 0), 0u) << restart.error.text();
#endif

    // No installation has kept a registration to send again.
    auto retry = callBound(app, "RetryRegistration", Json::array());
    ASSERT_TRUE(retry.error);
    EXPECT_EQ(retry.error.text(), "não há registro a tentar de novo: a última instalação não chegou a registrar a "
                                  "máquina, ou já a registrou");

    // No login to renew: the answer says so and nothing is sent.
    auto again = callBound(app, "LoginAgain", Json{"senha", ""});
    ASSERT_FALSE(again.error) << again.error.text();
    EXPECT_EQ(again.value.dump(),
              R"({"success":false,"require_otp":false,"error":"não há login a renovar: entre pela tela de login"})");

    // A log without a full path is never handed to open.
    Settings noLog = testSettings("/nonexistent");
    noLog.installerLogPath = "installer.log";
    App relative(noLog, {});
    auto shown = callBound(relative, "ShowLog", Json::array());
    ASSERT_TRUE(shown.error);
    EXPECT_EQ(shown.error.text(), "não foi possível mostrar o log no Finder: o caminho do log não é conhecido");
}

TEST(Bindings, AnswerWithTheJsonFormOfTheResult) {
    App absent(testSettings("/nonexistent/RustDesk"), {});
    App present(testSettings("/"), {});  // anything at the path counts

    auto version = callBound(absent, "GetVersion", Json::array());
    EXPECT_FALSE(version.error);
    EXPECT_EQ(version.value, Json("2.0.2"));
    EXPECT_EQ(callBound(absent, "CheckExisting", Json::array()).value, Json(false));
    EXPECT_EQ(callBound(present, "CheckExisting", Json::array()).value, Json(true));

    // Login's failures travel inside the record; the promise resolves.
    auto login = callBound(absent, "Login", Json{"técnico", "senha", ""});
    ASSERT_FALSE(login.error) << login.error.text();
    ASSERT_TRUE(login.value.is_object());
    EXPECT_EQ(login.value["success"], Json(false));
    EXPECT_FALSE(login.value["error"].get<std::string>().empty());

    // FetchGroups is the one operation that rejects, with its error's text.
    auto groups = callBound(absent, "FetchGroups", Json::array());
    ASSERT_TRUE(groups.error);
    EXPECT_FALSE(groups.error.text().empty());
}

TEST(Bindings, RejectArgumentsThatDoNotFit) {
    App app(testSettings("/nonexistent"), {});
    const struct {
        const char* method;
        Json args;
        const char* error;
    } cases[] = {
        {"GetVersion", Json{"extra"}, "GetVersion espera 0 argumento(s), recebeu 1"},
        {"CheckExisting", Json{1, 2}, "CheckExisting espera 0 argumento(s), recebeu 2"},
        {"FetchGroups", Json{nullptr}, "FetchGroups espera 0 argumento(s), recebeu 1"},
        {"Login", Json{"u", "p"}, "Login espera 3 argumento(s), recebeu 2"},
        {"Login", Json{"u", nullptr, ""}, "Login: o argumento 2 deve ser um texto"},
        {"Login", Json{"u", "p", 123456}, "Login: o argumento 3 deve ser um texto"},
        {"StartInstall", Json{"mac-01", 7, "Loja"}, "StartInstall espera 4 argumento(s), recebeu 3"},
        {"StartInstall", Json{"mac-01", "7", "Loja", ""}, "StartInstall: o argumento 2 deve ser um número inteiro"},
        {"StartInstall", Json{"mac-01", 7.5, "Loja", ""}, "StartInstall: o argumento 2 deve ser um número inteiro"},
        {"StartInstall", Json{"mac-01", 9223372036854775808ull, "Loja", ""},
         "StartInstall: o argumento 2 deve ser um número inteiro"},
        {"StartInstall", Json{"mac-01", 7, "Loja", false}, "StartInstall: o argumento 4 deve ser um texto"},
        {"StartInstall", Json::object(), "StartInstall espera 4 argumento(s), recebeu 0"},
        {"PrivacyPermissions", Json{"10.15"}, "PrivacyPermissions espera 0 argumento(s), recebeu 1"},
        {"OpenPrivacyPane", Json::array(), "OpenPrivacyPane espera 1 argumento(s), recebeu 0"},
        {"OpenPrivacyPane", Json{1}, "OpenPrivacyPane: o argumento 1 deve ser um texto"},
        {"RetryRegistration", Json{true}, "RetryRegistration espera 0 argumento(s), recebeu 1"},
        {"LoginAgain", Json{"senha"}, "LoginAgain espera 2 argumento(s), recebeu 1"},
        {"LoginAgain", Json{"senha", 6}, "LoginAgain: o argumento 2 deve ser um texto"},
        {"ShowLog", Json{"/etc/passwd"}, "ShowLog espera 0 argumento(s), recebeu 1"},
        {"SystemCheck", Json{"10.13"}, "SystemCheck espera 0 argumento(s), recebeu 1"},
        {"SystemCheck", Json::object(), "SystemCheck espera 0 argumento(s), recebeu 0"},
        {"RestartClient", Json{501}, "RestartClient espera 0 argumento(s), recebeu 1"},
    };
    for (const auto& c : cases) {
        const auto outcome = callBound(app, c.method, c.args);
        ASSERT_TRUE(outcome.error) << c.method << " " << c.args.dump();
        EXPECT_EQ(outcome.error.text(), c.error);
    }
}

}  // namespace
}  // namespace quorvane
