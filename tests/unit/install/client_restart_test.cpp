#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_restart.h"
#include "temp_dir.h"

namespace quorvane {
namespace {

// How one tool ends, as the process runner reports it.
ProcessResult ended(int status, std::string output) {
    ProcessResult run;
    run.started = run.exited = true;
    run.exitStatus = status;
    run.output = std::move(output);
    if (status != 0) run.error = Error::failure("exit status " + std::to_string(status));
    return run;
}

ProcessResult notStarted(const std::string& program) {
    ProcessResult run;
    run.error = Error::failure("start " + program + ": No such file or directory");
    return run;
}

ProcessResult hung() {
    ProcessResult run;
    run.started = run.timedOut = true;
    run.error = Error::failure("time limit of 10000 ms");
    return run;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const kNotFound =
    "Could not find service \"com.carriez.RustDesk_server\" in domain for user gui: 501\n";

TEST(RestartClient, EachToolOutcomeGivesItsAnswer) {
    const std::string who = "/bin/launchctl manageruid (stdout, 10000 ms)";
    const std::string kick = "/bin/launchctl kickstart -k gui/501/com.carriez.RustDesk_server (stderr, 10000 ms)";
    const char* const unknownSession =
        "não foi possível reiniciar o RustDesk: não foi possível saber em que sessão de usuário o instalador está "
        "aberto (launchctl: ";
    const char* const noNumber = "não foi possível reiniciar o RustDesk: o launchctl não deu o número do usuário da "
                                 "sessão do instalador (";
    const struct {
        const char* name;
        ProcessResult manageruid;
        ProcessResult kickstart;
        std::vector<std::string> ran;
        std::string error;  // empty: it worked
        std::string logLine;
    } cases[] = {
        {"restarted", ended(0, "501\n"), ended(0, ""), {who, kick}, "",
         "RestartClient: RustDesk reiniciado para o usuário 501"},
        {"launchctl refuses", ended(1, ""), {}, {who}, std::string(unknownSession) + "exit status 1)",
         "RestartClient: launchctl manageruid: exit status 1 \"\""},
        {"no launchctl", notStarted("launchctl"), {}, {who},
         std::string(unknownSession) + "start launchctl: No such file or directory)",
         "RestartClient falhou: não foi possível reiniciar"},
        {"manageruid hangs", hung(), {}, {who}, "não foi possível reiniciar o RustDesk: o launchctl não respondeu em 10 s",
         "RestartClient: launchctl manageruid: time limit of 10000 ms"},
        // Outside any user's session (over ssh, as a daemon) launchd's own
        // context is root's: there is no agent of the technician's to restart.
        {"root's session", ended(0, "0\n"), {}, {who},
         "não foi possível reiniciar o RustDesk: o instalador não está aberto na sessão de um usuário conectado a "
         "este Mac (a sessão pertence ao root)",
         "RestartClient: launchctl manageruid: ok \"0\\n\""},
        {"a name, not a number", ended(0, "root\n"), {}, {who}, std::string(noNumber) + "\"root\")",
         "RestartClient falhou: "},
        {"two lines", ended(0, "501\n502\n"), {}, {who}, std::string(noNumber) + "\"501\\n502\")",
         "RestartClient falhou: "},
        {"beyond 32 bits", ended(0, "4294967296\n"), {}, {who}, std::string(noNumber) + "\"4294967296\")",
         "RestartClient falhou: "},
        {"a sign", ended(0, "-1\n"), {}, {who}, std::string(noNumber) + "\"-1\")", "RestartClient falhou: "},
        {"nothing printed", ended(0, "\n"), {}, {who}, std::string(noNumber) + "\"\")", "RestartClient falhou: "},
        {"agent not loaded", ended(0, "501\n"), ended(113, kNotFound), {who, kick},
         "não foi possível reiniciar o RustDesk: o serviço do RustDesk não está carregado nesta sessão (Could not "
         "find service \"com.carriez.RustDesk_server\" in domain for user gui: 501)",
         "RestartClient: launchctl kickstart -k gui/501/com.carriez.RustDesk_server: exit status 113 \"Could not "
         "find service \\\"com.carriez.RustDesk_server\\\" in domain for user gui: 501\\n\""},
        {"other failure", ended(0, "501\n"), ended(150, "Operation not permitted while System Integrity Protection is engaged\n"),
         {who, kick},
         "não foi possível reiniciar o RustDesk (Operation not permitted while System Integrity Protection is "
         "engaged)",
         "RestartClient falhou: não foi possível reiniciar o RustDesk (Operation not permitted"},
        {"a silent failure", ended(0, "501\n"), ended(1, ""), {who, kick},
         "não foi possível reiniciar o RustDesk (exit status 1)", "RestartClient falhou: "},
        {"kickstart hangs", ended(0, "501\n"), hung(), {who, kick},
         "não foi possível reiniciar o RustDesk: o launchctl não respondeu em 10 s",
         "RestartClient: launchctl kickstart -k gui/501/com.carriez.RustDesk_server: time limit of 10000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir temp;
        const std::string logPath = temp.path() + "/installer.log";
        std::vector<std::string> ran;
        const ToolRunner run = [&](const std::string& program, const std::vector<std::string>& arguments,
                                   Capture capture, std::chrono::milliseconds limit) {
            std::string line = program;
            for (const auto& argument : arguments) line += " " + argument;
            line += capture == Capture::StandardOutput ? " (stdout, " : " (stderr, ";
            ran.push_back(line + std::to_string(limit.count()) + " ms)");
            EXPECT_EQ(program, "/bin/launchctl");
            return arguments == std::vector<std::string>{"manageruid"} ? c.manageruid : c.kickstart;
        };
        const Error error = restartClientAgent(run, logPath);
        EXPECT_EQ(error.text(), c.error);
        EXPECT_EQ(static_cast<bool>(error), !c.error.empty());
        EXPECT_EQ(ran, c.ran);
        const std::string log = readFile(logPath);
        EXPECT_NE(log.find("] [host] " + c.logLine), std::string::npos) << log;
        // Every attempt and the outcome have a line of their own.
        std::size_t lines = 0;
        for (char ch : log) lines += ch == '\n';
        EXPECT_EQ(lines, c.ran.size() + 1) << log;
        if (error) {
            EXPECT_NE(log.find("RestartClient falhou: " + c.error + "\n"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace quorvane
