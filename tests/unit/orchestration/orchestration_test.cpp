#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "orchestration.h"
#include "temp_dir.h"
#include "progress.h"
#include "installer_log.h"
#include "install_script.h"
#include "process.h"

namespace quorvane {
namespace {

// A summary row and a step's event as the page receives them, titled as the
// page titles the step.
std::string rowJson(std::int64_t step, bool passed, const std::string& detail) {
    return toJson(SummaryItem{stepTitle(step), passed, detail}).dump();
}
std::string eventLine(std::int64_t step, const std::string& status, const std::string& message) {
    return "event " + toJson(StepEvent{step, kStepCount, stepTitle(step), status, message}).dump();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the elevated side of one scenario does: the progress lines and the ID
// root's script writes in its folder, how osascript ends. The statement is
// the run's own and really runs (as root, with /bin/sh), and so does the
// script, which writes what the scenario says.
struct Scenario {
    std::string progress;
    std::string idFileContent;
    ElevatedRunResult run;  // when it says failed, osascript ends so, whatever the command did
    bool passwordStored = true;
    bool registrationAccepted = true;
    std::string scriptTail;  // more for root's script to do (a forged file...)
    bool prompted = true;    // false: the prompt is refused and nothing runs
    std::function<void(const std::string& scriptPath)> beforeRun;  // another program's move
    bool sessionRefused = false;  // the catalogue refuses the login's token
};

// The command inside `do shell script "..."`, AppleScript escapes undone.
std::string commandOf(const std::string& statement) {
    const std::string opening = "do shell script \"";
    std::string command;
    for (std::size_t i = opening.size(); i < statement.size() && statement[i] != '"'; ++i) {
        if (statement[i] == '\\') ++i;
        command += statement[i];
    }
    return command;
}

const char* const kAllPassed =
    "1|success|RustDesk instalado\n2|success|Servidor configurado\n3|success|RustDesk rodando\n"
    "4|success|Senha aplicada\n5|success|ID obtido\n";

class Orchestration : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the statement makes root's folder: needs root";
        ASSERT_EQ(::mkdir(private_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(rootBase_.c_str(), 0755), 0);
        place_.privateBase = private_;
        place_.rootBase = rootBase_;
        place_.installerLogPath = installerLogPathUnder(dir_ + "/home");
        place_.image = image_;
        place_.imageDigest = std::string(64, 'e');
    }

    InstallResult run(const Scenario& scenario, const InstallRequest& request) {
        scenario_ = scenario;
        return runInstallation(place_, tools(), request, &retry_);
    }

    // Sends the registration kept by the last run again; the catalogue
    // accepts it or not as told.
    InstallResult retry(bool accepted, RegistrationAnswer& answer, bool sessionRefused = false) {
        scenario_.registrationAccepted = accepted;
        scenario_.sessionRefused = sessionRefused;
        return retryRegistration(place_, tools(), *retry_, answer);
    }

    InstallTools tools() {
        const Scenario& scenario = scenario_;
        InstallTools tools;
        tools.checkSystem = [&] { return system_; };
        tools.generatePassword = [&](int length) {
            ++passwordsMade_;
            return std::string(static_cast<std::size_t>(length), 'p');
        };
        tools.renderScript = [&](const ScriptPlace& place, const std::string& password) {
            scriptSeen_ = place.rootFolder + "|" + place.imageSource + "|" + place.imageDigest + "|" + password;
            rootFolder_ = place.rootFolder;
            return "MACHINE_PASS=" + shellQuote(password) + "\nROOT_DIR=" + shellQuote(place.rootFolder) +
                   "\nprintf '%s' " + shellQuote(scenario.progress) + " > \"$ROOT_DIR/progress\"\nprintf '%s' " +
                   shellQuote(scenario.idFileContent) + " > \"$ROOT_DIR/rdid\"\n" + scenario.scriptTail;
        };
        tools.startProgressWatcher = [&](const std::string& rootFolder) {
            events_.push_back(rootFolder == rootFolder_ ? "watch" : "watch elsewhere");
            return std::function<void()>([&] { events_.push_back("stop"); });
        };
        tools.runElevated = [&](const std::string& statement) {
            if (!scenario.prompted) {
                events_.push_back("refused");
                return scenario.run;
            }
            const std::string command = commandOf(statement);
            const std::size_t from = command.find("if [ -f '") + 9;
            const std::string scriptPath = command.substr(from, command.find('\'', from) - from);
            if (scenario.beforeRun) scenario.beforeRun(scriptPath);
            ProcessResult ran = runProcess("/bin/sh", {"-c", command}, Capture::StandardError);
            events_.push_back(ran.succeeded() ? "ran" : "ran: " + ran.error.text());
            if (scenario.run.failed) return scenario.run;
            return ElevatedRunResult{!ran.succeeded(), ran.error.text(), ran.output};
        };
        tools.summarizeProgress = summarizeProgress;
        tools.verifyPasswordSet = [&] {
            return PasswordFileCheck{scenario.passwordStored, scenario.passwordStored ? "/Users/x/RustDesk.toml" : ""};
        };
        tools.registerDevice = [&](const std::string& rdId, const std::string& alias, std::int64_t groupId,
                                   const std::string& groupName, const std::string& role,
                                   const std::string& password) {
            registered_.push_back(rdId + "|" + alias + "|" + std::to_string(groupId) + "|" + groupName + "|" +
                                  role + "|" + password);
            return RegistrationAnswer{scenario.registrationAccepted, scenario.sessionRefused};
        };
        tools.sendStep = [&](const StepEvent& event) { events_.push_back("event " + toJson(event).dump()); };
        tools.pause = [&](std::chrono::milliseconds ms) { events_.push_back("pause " + std::to_string(ms.count())); };
        tools.stepTitle = [](int step) { return stepTitle(step); };
        return tools;
    }

    // Nothing of the installer's own is left: its private base is empty.
    bool tempFolderEmpty() const {
        DIR* dir = ::opendir(place_.privateBase.c_str());
        if (dir == nullptr) return true;
        int count = 0;
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
        return count == 0;
    }
    std::string log() const { return readFile(place_.installerLogPath); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    const unsigned char image_[3] = {'d', 'm', 'g'};
    testing::TempDir temp_;
    const std::string dir_ = temp_.path();
    const std::string private_ = dir_ + "/private";
    const std::string rootBase_ = dir_ + "/run";
    std::string scriptSeen_, rootFolder_;
    InstallPlace place_;
    Scenario scenario_;
    std::optional<RegistrationRetry> retry_;
    std::vector<std::string> events_, registered_;
    SystemSupport system_;  // supported unless a test says otherwise
    int passwordsMade_ = 0;
};

TEST_F(Orchestration, AFullRunRegistersAndReportsEveryRow) {
    Scenario scenario{kAllPassed, "  123456789\n", {}};
    InstallResult result = run(scenario, {"Recepção \"2\"", 42, "Clínica Sul", "recepcao"});

    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.RdID, "123456789");
    EXPECT_EQ(result.Password, "");
    EXPECT_EQ(result.LogPath, place_.installerLogPath);
    // The script is rendered with root's folder, the private image copy, the
    // image's digest and the password; root's folder is made by the statement.
    const std::string privateFolder = private_ + "/quorvane\\.\\w{6}";
    EXPECT_TRUE(std::regex_match(scriptSeen_, std::regex(rootBase_ + "/quorvane\\.[0-9a-f]{16}\\|" + privateFolder +
                                                         "/client\\.dmg\\|" + std::string(64, 'e') + "\\|p{16}")))
        << scriptSeen_;
    struct stat info {};
    ASSERT_EQ(::lstat(rootFolder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_TRUE(result.Steps.has_value());
    ASSERT_EQ(result.Steps->size(), static_cast<std::size_t>(kStepCount));
    EXPECT_EQ(toJson((*result.Steps)[4]).dump(), rowJson(5, true, "grupo: Clínica Sul"));
    EXPECT_EQ(registered_, (std::vector<std::string>{"123456789|Recepção \"2\"|42|Clínica Sul|recepcao|" +
                                                     std::string(16, 'p')}));
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "watch", "ran", "stop", "pause 300",
                           eventLine(5, "success", "grupo: Clínica Sul")}));
    EXPECT_TRUE(logHas("] [host] StartInstall: alias=\"Recepção \\\"2\\\"\" group=42 role=\"recepcao\"\n"));
    EXPECT_TRUE(std::regex_search(log(), std::regex("\\] \\[host\\] script preparado em " + privateFolder +
                                                    "/install\\.sh \\(sha256 [0-9a-f]{64}\\); pasta do root: " +
                                                    rootFolder_ + "\n")))
        << log();
    EXPECT_TRUE(logHas("] [host] verifyPasswordSet (host) OK em /Users/x/RustDesk.toml\n"));
    EXPECT_TRUE(logHas("] [host] registerDevice rd_id=123456789 registered=true\n"));
    EXPECT_TRUE(logHas("] [host] StartInstall done: success=true rd_id=123456789\n"));
    EXPECT_FALSE(logHas("pppppppppppppppp"));  // the machine password never reaches the log
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(Orchestration, RowFiveAndRegistrationFollowTheOutcome) {
    struct Case {
        const char* name;
        Scenario scenario;
        std::string groupName;
        bool registers;
        bool success;
        std::string rowFour;
        std::string rowFive;
        std::string logLine;
        bool keepsRetry = false;  // a failed registration is kept for a retry
    };
    const std::string rowFourOk = rowJson(4, true, "Senha aplicada");
    const std::string hostSide =
        rowJson(4, false, "verificação host-side não encontrou password no RustDesk.toml");
    const Case cases[] = {
        {"empty group name", {kAllPassed, "111222", {}}, "", true, true, rowFourOk,
         rowJson(5, true, "sem grupo"), "registerDevice rd_id=111222 registered=true"},
        {"catalogue refuses", {kAllPassed, "111222", {}, true, false}, "G", true, false, rowFourOk,
         rowJson(5, false, "erro na API"), "registerDevice rd_id=111222 registered=false",
         true},
        {"host sees no password", {kAllPassed, "111222", {}, false}, "G", false, false, hostSide,
         rowJson(5, false, "abortado: senha não foi aplicada"),
         "AVISO: bash reportou senha ok mas host não viu no toml — rebaixando step 4 pra falha"},
        {"service never started", {"1|success|a\n2|success|b\n3|error|c\n4|success|d\n", "111222", {}}, "G", false,
         false, rowJson(4, true, "d"),
         rowJson(5, false, "abortado: serviço não iniciou"),
         "pulando registro: rd_id=\"111222\" service_ok=false password_ok=true"},
        {"script stopped before the ID", {"1|error|Não foi possível identificar o usuário logado\n", "",
                                          {true, "exit status 1", "bash: falhou\n"}, false, true, "exit 1\n"},
         "G", false, false, rowJson(4, false, "não executou"),
         rowJson(5, false, "ID não obtido"),
         "pulando registro: rd_id=\"\" service_ok=false password_ok=false"},
        {"step 2 warned", {"1|success|a\n2|warning|2 opção(ões) falharam\n3|success|c\n4|success|d\n5|error|x\n",
                           "111222", {}}, "G", true, false, rowJson(4, true, "d"),
         rowJson(5, true, "grupo: G"), "registerDevice rd_id=111222 registered=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        registered_.clear();
        InstallResult result = run(c.scenario, {"alias", 7, c.groupName, ""});
        EXPECT_EQ(result.Success, c.success);
        EXPECT_EQ(registered_.size(), c.registers ? 1u : 0u);
        ASSERT_EQ(result.Steps->size(), static_cast<std::size_t>(kStepCount));
        EXPECT_EQ(toJson((*result.Steps)[3]).dump(), c.rowFour);
        EXPECT_EQ(toJson((*result.Steps)[4]).dump(), c.rowFive);
        EXPECT_TRUE(logHas(c.logLine)) << log();
        EXPECT_EQ(retry_.has_value(), c.keepsRetry);
        ASSERT_FALSE(events_.empty());
        EXPECT_NE(events_.back().find(result.Steps->at(4).Passed ? R"("status":"success")" : R"("status":"error")"),
                  std::string::npos)
            << events_.back();
        EXPECT_TRUE(tempFolderEmpty());
    }
}

TEST_F(Orchestration, AnAnswerThatIsNoIdIsNeverRegisteredNorShown) {
    const struct {
        const char* idFile;
        const char* logged;
    } cases[] = {
        {"Installation and administrative privileges required!\n",
         R"("Installation and administrative privileges required!")"},
        // The script strips the blanks of the client's answer.
        {"Installationandadministrativeprivilegesrequired!", R"("Installationandadministrativeprivilegesrequired!")"},
        {"0\n", R"("0")"},
        {"12345", R"("12345")"},
        {" 123 456 789 \n", R"("123 456 789")"},
        {"1abcdef\n", R"("1abcdef")"},
        {"café12\n", R"("café12")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idFile);
        events_.clear();
        registered_.clear();
        InstallResult result = run({kAllPassed, c.idFile, {}}, {"alias", 7, "G", ""});
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.RdID, "");
        EXPECT_TRUE(registered_.empty());
        EXPECT_FALSE(retry_.has_value());
        ASSERT_EQ(result.Steps->size(), static_cast<std::size_t>(kStepCount));
        EXPECT_EQ(toJson((*result.Steps)[4]).dump(),
                  rowJson(5, false, "ID inválido recebido do RustDesk"));
        EXPECT_EQ(events_.back(), eventLine(5, "error", "ID inválido recebido do RustDesk"));
        EXPECT_TRUE(logHas("] [host] ID inválido recebido do RustDesk: " + std::string(c.logged) + "\n")) << log();
        EXPECT_TRUE(logHas("] [host] StartInstall done: success=false rd_id=\n")) << log();
        EXPECT_TRUE(tempFolderEmpty());
    }
}

TEST_F(Orchestration, AMacTooOldForTheClientIsRefusedBeforeAnythingRuns) {
    ASSERT_FALSE(startInstallerLog(place_.installerLogPath));
    appendLogLine(place_.installerLogPath, "previous installation");
    const std::string message = "Este Mac tem o macOS 10.13.6, e o RustDesk 1.4.9 precisa do macOS 10.14 ou mais "
                                "recente. Atualize o macOS antes de instalar.";
    system_ = SystemSupport{false, "10.13.6", "1.4.9", "10.14", message};
    InstallResult result = run({kAllPassed, "123456789", {}}, {"alias", 7, "G", ""});

    EXPECT_EQ(toJson(result).dump(), R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Sistema",)"
                                     R"("passed":false,"detail":")" + message + R"("}],"log_path":")" +
                                         place_.installerLogPath + "\"}");
    // No password, no files, no prompt, no registration: the log's one line only.
    EXPECT_EQ(passwordsMade_, 0);
    EXPECT_EQ(scriptSeen_, "");
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(registered_.empty());
    EXPECT_FALSE(retry_.has_value());
    EXPECT_TRUE(tempFolderEmpty());
    EXPECT_TRUE(std::regex_match(log(), std::regex(R"(\[[-0-9: ]+\] \[host\] StartInstall recusado: )" + message + "\n")))
        << log();

    // The same run on a Mac the client supports goes all the way.
    system_ = SystemSupport{};
    EXPECT_TRUE(run({kAllPassed, "123456789", {}}, {"alias", 7, "G", ""}).Success);
    EXPECT_EQ(passwordsMade_, 1);
}

TEST_F(Orchestration, AFailedRegistrationIsSentAgainWithWhatTheRunKept) {
    Scenario refused{kAllPassed, "111222\n", {}, true, false};
    InstallResult first = run(refused, {"Caixa \"1\"", 7, "Loja Sul", "PDV"});
    EXPECT_FALSE(first.Success);
    ASSERT_TRUE(retry_.has_value());
    EXPECT_EQ(retry_->rdId, "111222");
    EXPECT_EQ(retry_->machinePassword, std::string(16, 'p'));
    const std::string firstLog = log();

    // Refused again: row 5 and the success stay as they were, the retry stays.
    RegistrationAnswer answer{true, false};
    InstallResult again = retry(false, answer);
    EXPECT_FALSE(answer.registered);
    EXPECT_EQ(toJson(again).dump(), toJson(first).dump());
    // The session refused: row 5 says so, and the retry is still there.
    InstallResult expired = retry(false, answer, true);
    EXPECT_TRUE(answer.sessionRefused);
    EXPECT_EQ(toJson((*expired.Steps)[4]).dump(), rowJson(5, false, "sessão recusada pelo catálogo: entre de novo"));
    // Accepted: the same record as the run's, row 5 passes, and so does the whole.
    InstallResult accepted = retry(true, answer);
    EXPECT_TRUE(answer.registered);
    const std::string record = "111222|Caixa \"1\"|7|Loja Sul|PDV|" + std::string(16, 'p');
    EXPECT_EQ(registered_, (std::vector<std::string>{record, record, record, record}));
    EXPECT_TRUE(accepted.Success);
    EXPECT_EQ(accepted.RdID, "111222");
    EXPECT_EQ(accepted.LogPath, place_.installerLogPath);
    ASSERT_EQ(accepted.Steps->size(), static_cast<std::size_t>(kStepCount));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(toJson((*accepted.Steps)[row]), toJson((*first.Steps)[row]));
    EXPECT_EQ(toJson((*accepted.Steps)[4]).dump(),
              rowJson(5, true, "grupo: Loja Sul"));

    // The log keeps the run's lines and adds each attempt's; never the password.
    EXPECT_EQ(log().rfind(firstLog, 0), 0u);
    const std::string added = log().substr(firstLog.size());
    EXPECT_TRUE(std::regex_search(
        added, std::regex(R"(\] \[host\] nova tentativa de registro: rd_id=111222 alias="Caixa \\"1\\"" group=7 role="PDV"\n)"
                          R"(.*\] \[host\] registerDevice rd_id=111222 registered=false\n)"
                          R"(.*\] \[host\] nova tentativa concluída: success=false rd_id=111222\n)"
                          R"(.*\] \[host\] nova tentativa de registro: rd_id=111222 .*\n)"
                          R"(.*\] \[host\] registerDevice rd_id=111222 registered=false \(sessão recusada pelo catálogo\)\n)"
                          R"(.*\] \[host\] nova tentativa concluída: success=false rd_id=111222\n)"
                          R"(.*\] \[host\] nova tentativa de registro: rd_id=111222 .*\n)"
                          R"(.*\] \[host\] registerDevice rd_id=111222 registered=true\n)"
                          R"(.*\] \[host\] nova tentativa concluída: success=true rd_id=111222\n$)")))
        << added;
    EXPECT_FALSE(logHas("pppppppppppppppp"));
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(Orchestration, ARetryThatRegistersLeavesOtherFailedRowsFailed) {
    Scenario warned{"1|success|a\n2|warning|2 opção(ões) falharam\n3|success|c\n4|success|d\n", "111222", {}, true,
                    false};
    run(warned, {"a", 7, "", ""});
    ASSERT_TRUE(retry_.has_value());
    RegistrationAnswer answer;
    InstallResult result = retry(true, answer);
    EXPECT_TRUE(answer.registered);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(toJson((*result.Steps)[4]).dump(), rowJson(5, true, "sem grupo"));
    EXPECT_TRUE(logHas("nova tentativa concluída: success=false rd_id=111222\n"));
}

TEST_F(Orchestration, ARefusedPromptEndsWithTheAuthorisationRowOnly) {
    for (const char* refusal : {"0:1: execution error: User canceled. (-128)\n", "User canceled", "err -128"}) {
        events_.clear();
        Scenario scenario{"", "", {true, "exit status 1", refusal}};
        scenario.prompted = false;
        InstallResult result = run(scenario, {"a", 1, "g", "r"});
        EXPECT_EQ(toJson(result).dump(),
                  R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Autorização","passed":false,)"
                  R"("detail":"cancelada pelo usuário"}],"log_path":")" +
                      place_.installerLogPath + R"("})");
        EXPECT_EQ(events_, (std::vector<std::string>{"watch", "refused", "stop", "pause 300"}));
        EXPECT_TRUE(logHas("osascript exit err=exit status 1 stderr=" + std::string("\"")));
        EXPECT_TRUE(tempFolderEmpty());
    }
    // Other failures go on to the summary.
    Scenario other{"", "", {true, "exit status 1", "user canceled"}};
    other.prompted = false;
    EXPECT_EQ(run(other, {"a", 1, "g", "r"}).Steps->size(), static_cast<std::size_t>(kStepCount));
}

// The statement's own refusals, made by the real command: nothing of the
// script ran, nothing is registered, one row says why.
TEST_F(Orchestration, TheStatementsRefusalsEndWithOnePreparationRow) {
    struct Case {
        const char* name;
        std::function<void(const std::string& scriptPath)> beforeRun;
        std::string detail;
        std::string exitText;
    };
    const Case cases[] = {
        {"script changed after its digest was taken",
         [](const std::string& scriptPath) { std::ofstream(scriptPath, std::ios::app) << "echo mais\n"; },
         "o script da instalação foi alterado antes de rodar como administrador; nada foi instalado",
         "exit status 91"},
        {"root's folder name taken",
         [this](const std::string&) { ASSERT_EQ(::mkdir(rootFolder_.c_str(), 0755), 0); },
         "a pasta da instalação já existia; nada foi instalado", "exit status 90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        registered_.clear();
        Scenario scenario{kAllPassed, "123456789", {}};
        scenario.beforeRun = c.beforeRun;
        InstallResult result = run(scenario, {"a", 1, "g", "r"});
        EXPECT_EQ(toJson(result).dump(),
                  R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Preparação","passed":false,)"
                  R"("detail":")" + c.detail + R"("}],"log_path":")" + place_.installerLogPath + R"("})");
        EXPECT_EQ(events_, (std::vector<std::string>{"watch", "ran: " + c.exitText, "stop", "pause 300"}));
        EXPECT_TRUE(registered_.empty());
        EXPECT_FALSE(retry_.has_value());
        EXPECT_TRUE(logHas("osascript exit err=" + c.exitText + " stderr=\"")) << log();
        EXPECT_NE(::access((rootFolder_ + "/rdid").c_str(), F_OK), 0) << "the script never ran";
        EXPECT_TRUE(tempFolderEmpty());
    }
}

// Only what root wrote counts: an ID file another account made, or one too
// long to be an ID's, gives no ID and no registration.
TEST_F(Orchestration, AnIdFileNotRootsOrTooLongGivesNoIdAndNoRegistration) {
    struct Case {
        const char* name;
        std::string idFile;
        std::string tail;
        std::string logged;
    };
    const Case cases[] = {
        {"another account's file", "123456789\n", "chown 502:502 \"$ROOT_DIR/rdid\"\n",
         "ID do RustDesk não lido: " + std::string("{root}/rdid: o arquivo não é só do administrador")},
        {"writable by others", "123456789\n", "chmod 0666 \"$ROOT_DIR/rdid\"\n",
         "ID do RustDesk não lido: " + std::string("{root}/rdid: o arquivo não é só do administrador")},
        {"longer than an ID's", "123456789" + std::string(300, ' '), "",
         "pulando registro: rd_id=\"\" service_ok=true password_ok=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        registered_.clear();
        Scenario scenario{kAllPassed, c.idFile, {}};
        scenario.scriptTail = c.tail;
        InstallResult result = run(scenario, {"a", 1, "g", "r"});
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.RdID, "");
        EXPECT_TRUE(registered_.empty());
        ASSERT_EQ(result.Steps->size(), static_cast<std::size_t>(kStepCount));
        EXPECT_EQ(toJson((*result.Steps)[4]).dump(), rowJson(5, false, "ID não obtido"));
        std::string logged = c.logged;
        if (logged.find("{root}") != std::string::npos) logged.replace(logged.find("{root}"), 6, rootFolder_);
        EXPECT_TRUE(logHas("] [host] " + logged + "\n")) << log();
        EXPECT_TRUE(tempFolderEmpty());
    }
}

TEST_F(Orchestration, APreparationFailureAnswersOneRowAndLeavesNothing) {
    ASSERT_EQ(::chmod(private_.c_str(), 0777), 0);
    InstallResult result = run({}, {"a", 1, "g", "r"});
    EXPECT_FALSE(result.Success);
    ASSERT_EQ(result.Steps->size(), 1u);
    EXPECT_EQ((*result.Steps)[0].Name, "Preparação");
    const std::string detail = "tmp folder: " + private_ + " não é uma pasta privada do usuário";
    EXPECT_EQ((*result.Steps)[0].Detail, detail);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(logHas("preparação falhou: " + detail + "\n"));
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(Orchestration, AFolderThatRunsOutOfRoomMidwayLeavesNothingBehind) {
    // A private tmpfs with room for three files only: its own root, the
    // private folder and the image; the script is not made. It is mounted in
    // a private mount namespace of a child process, so nothing else sees it.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", place_.privateBase.c_str(), "tmpfs", 0, "nr_inodes=3,size=1m,mode=0700") != 0) {
            ::_exit(2);
        }
        InstallResult result = run({}, {"a", 1, "g", "r"});
        std::string text = toJson(result).dump() + "\n" + (tempFolderEmpty() ? "empty" : "left");
        ssize_t written = ::write(report[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs root for a private tmpfs";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"success":false,"rd_id":"","password":"","steps":\[\{"name":"Preparação","passed":false,)"
                         R"("detail":"tmp script: create )" + private_ +
                         R"(/quorvane\.\w{6}/install\.sh: No space left on device"\}\],"log_path":")" +
                         place_.installerLogPath + "\"\\}\nempty")))
        << text;
}

TEST_F(Orchestration, EachRunStartsANewLogAndKeepsTheOneBefore) {
    ASSERT_FALSE(startInstallerLog(place_.installerLogPath));
    appendLogLine(place_.installerLogPath, "previous installation");
    run({kAllPassed, "1", {}}, {"a", 1, "g", "r"});
    EXPECT_EQ(log().find("previous installation"), std::string::npos);
    EXPECT_EQ(log().rfind("[", 0), 0u);
    EXPECT_EQ(readFile(previousInstallerLogPath(place_.installerLogPath)), "previous installation\n");
    struct stat info {};
    ASSERT_EQ(::stat(place_.installerLogPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvane
