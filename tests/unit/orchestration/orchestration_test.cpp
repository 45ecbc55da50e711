#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "orchestration.h"
#include "temp_dir.h"
#include "progress.h"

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

// What the elevated side of one scenario does: the progress lines it writes,
// the ID it leaves, how osascript ends. The decisions around it are real.
struct Scenario {
    std::string progress;
    std::string idFileContent;
    ElevatedRunResult run;
    bool passwordStored = true;
    bool registrationAccepted = true;
};

const char* const kAllPassed =
    "1|success|RustDesk instalado\n2|success|Servidor configurado\n3|success|RustDesk rodando\n"
    "4|success|Senha aplicada\n5|success|ID obtido\n";

class Orchestration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((dir_ + "/tmp").c_str(), 0755), 0);
        place_.tempFolder = dir_ + "/tmp";
        place_.installerLogPath = dir_ + "/installer.log";
        place_.image = image_;
    }

    InstallResult run(const Scenario& scenario, const InstallRequest& request) {
        scenario_ = scenario;
        return runInstallation(place_, tools(), request, &retry_);
    }

    // Sends the registration kept by the last run again; the catalogue
    // accepts it or not as told.
    InstallResult retry(bool accepted, bool& registered) {
        scenario_.registrationAccepted = accepted;
        return retryRegistration(place_, tools(), *retry_, registered);
    }

    InstallTools tools() {
        const Scenario& scenario = scenario_;
        InstallTools tools;
        tools.checkSystem = [&] { return system_; };
        tools.generatePassword = [&](int length) {
            ++passwordsMade_;
            return std::string(static_cast<std::size_t>(length), 'p');
        };
        tools.renderScript = [&](const std::string& image, const std::string& progress, const std::string& id,
                                 const std::string& mount, const std::string& password) {
            scriptSeen_ = image + "|" + progress + "|" + id + "|" + mount + "|" + password;
            progressPath_ = progress;
            idPath_ = id;
            return std::string("#!/bin/bash\nMACHINE_PASS='") + password + "'\n";
        };
        tools.startProgressWatcher = [&](const std::string&) {
            events_.push_back("watch");
            return std::function<void()>([&] { events_.push_back("stop"); });
        };
        tools.runElevated = [&](const std::string& scriptPath) {
            events_.push_back("run " + std::string(readFile(scriptPath).empty() ? "empty" : "script"));
            std::ofstream(progressPath_, std::ios::app) << scenario.progress;
            std::ofstream(idPath_) << scenario.idFileContent;
            return scenario.run;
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
            return scenario.registrationAccepted;
        };
        tools.emitStep = [&](const StepEvent& event) { events_.push_back("event " + toJson(event).dump()); };
        tools.pause = [&](std::chrono::milliseconds ms) { events_.push_back("pause " + std::to_string(ms.count())); };
        tools.stepTitle = [](int step) { return stepTitle(step); };
        return tools;
    }

    bool tempFolderEmpty() const {
        DIR* dir = ::opendir(place_.tempFolder.c_str());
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
    std::string scriptSeen_, progressPath_, idPath_;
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
    // The script is rendered from the four temporary paths and the password, in that order.
    const std::string made = place_.tempFolder + "/quorvane_";
    EXPECT_TRUE(std::regex_match(scriptSeen_, std::regex(made + "rustdesk_\\w{6}\\.dmg\\|" + made +
                                                         "progress_\\w{6}\\.log\\|" + made + "rdid_\\w{6}\\.txt\\|" +
                                                         made + "mount_\\w{6}\\|p{16}")))
        << scriptSeen_;
    ASSERT_TRUE(result.Steps.has_value());
    ASSERT_EQ(result.Steps->size(), static_cast<std::size_t>(kStepCount));
    EXPECT_EQ(toJson((*result.Steps)[4]).dump(), rowJson(5, true, "grupo: Clínica Sul"));
    EXPECT_EQ(registered_, (std::vector<std::string>{"123456789|Recepção \"2\"|42|Clínica Sul|recepcao|" +
                                                     std::string(16, 'p')}));
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "watch", "run script", "stop", "pause 300",
                           eventLine(5, "success", "grupo: Clínica Sul")}));
    EXPECT_TRUE(logHas("] [host] StartInstall: alias=\"Recepção \\\"2\\\"\" group=42 role=\"recepcao\"\n"));
    EXPECT_TRUE(logHas("] [host] script preparado em " + place_.tempFolder + "/quorvane_install_"));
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
                                          {true, "exit status 1", "bash: falhou\n"}, false},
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
    { std::ofstream(place_.installerLogPath) << "previous installation\n"; }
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
    bool registered = true;
    InstallResult again = retry(false, registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(toJson(again).dump(), toJson(first).dump());
    // Accepted: the same record as the run's, row 5 passes, and so does the whole.
    InstallResult accepted = retry(true, registered);
    EXPECT_TRUE(registered);
    const std::string record = "111222|Caixa \"1\"|7|Loja Sul|PDV|" + std::string(16, 'p');
    EXPECT_EQ(registered_, (std::vector<std::string>{record, record, record}));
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
    bool registered = false;
    InstallResult result = retry(true, registered);
    EXPECT_TRUE(registered);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(toJson((*result.Steps)[4]).dump(), rowJson(5, true, "sem grupo"));
    EXPECT_TRUE(logHas("nova tentativa concluída: success=false rd_id=111222\n"));
}

TEST_F(Orchestration, ARefusedPromptEndsWithTheAuthorisationRowOnly) {
    for (const char* refusal : {"0:1: execution error: User canceled. (-128)\n", "User canceled", "err -128"}) {
        events_.clear();
        Scenario scenario{"", "", {true, "exit status 1", refusal}};
        InstallResult result = run(scenario, {"a", 1, "g", "r"});
        EXPECT_EQ(toJson(result).dump(),
                  R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Autorização","passed":false,)"
                  R"("detail":"cancelada pelo usuário"}],"log_path":")" +
                      place_.installerLogPath + R"("})");
        EXPECT_EQ(events_, (std::vector<std::string>{"watch", "run script", "stop", "pause 300"}));
        EXPECT_TRUE(logHas("osascript exit err=exit status 1 stderr=" + std::string("\"")));
        EXPECT_TRUE(tempFolderEmpty());
    }
    // Other failures go on to the summary.
    InstallResult other = run({"", "", {true, "exit status 1", "user canceled"}}, {"a", 1, "g", "r"});
    EXPECT_EQ(other.Steps->size(), static_cast<std::size_t>(kStepCount));
}

TEST_F(Orchestration, APreparationFailureAnswersOneRowAndLeavesNothing) {
    place_.tempFolder = dir_ + "/no-such-folder";
    InstallResult result = run({}, {"a", 1, "g", "r"});
    EXPECT_FALSE(result.Success);
    ASSERT_EQ(result.Steps->size(), 1u);
    EXPECT_EQ((*result.Steps)[0].Name, "Preparação");
    EXPECT_EQ((*result.Steps)[0].Detail.rfind("tmp dmg: ", 0), 0u) << (*result.Steps)[0].Detail;
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(logHas("preparação falhou: tmp dmg: "));
}

TEST_F(Orchestration, AFolderThatRunsOutOfRoomMidwayLeavesNothingBehind) {
    // A tmpfs with room for three files only: the image, progress and ID
    // files are made, the mount folder is not. It is mounted in a private
    // mount namespace of a child process, so nothing else sees it.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", place_.tempFolder.c_str(), "tmpfs", 0, "nr_inodes=4,size=1m") != 0) {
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
    EXPECT_EQ(text,
              R"({"success":false,"rd_id":"","password":"","steps":[{"name":"Preparação","passed":false,)"
              R"("detail":"tmp mount: create )" + place_.tempFolder +
                  R"(/quorvane_mount_*: No space left on device"}],"log_path":")" + place_.installerLogPath +
                  "\"}\nempty");
}

TEST_F(Orchestration, TheLogIsEmptiedAtTheStartWithMode0666) {
    { std::ofstream(place_.installerLogPath) << "previous installation\n"; }
    ::chmod(place_.installerLogPath.c_str(), 0600);
    run({kAllPassed, "1", {}}, {"a", 1, "g", "r"});
    EXPECT_EQ(log().find("previous installation"), std::string::npos);
    EXPECT_EQ(log().rfind("[", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(place_.installerLogPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

}  // namespace
}  // namespace quorvane
