#include "client_restart.h"

#include <cstdint>
#include <string_view>

#include "installer_log.h"
#include "log_quote.h"
#include "text.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

constexpr std::chrono::seconds kToolTimeLimit{10};
constexpr const char* kAgentLabel = "com.carriez.RustDesk_server";
// launchctl's "Could not find service": the label is not loaded in that domain.
constexpr int kServiceNotFound = 113;
constexpr const char* kFailed = "não foi possível reiniciar o RustDesk";

// A user id as launchctl prints it: digits only, within 32 bits. 0 is root.
bool readUid(std::string_view text, std::uint32_t& uid) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    uid = static_cast<std::uint32_t>(value);
    return true;
}

// What a tool that failed said: its captured output, else how it ended.
std::string whyFailed(const ProcessResult& run) {
    std::string why(trimWhiteSpace(run.output));
    return why.empty() ? run.error.text() : why;
}

std::string outcome(const ProcessResult& run) {
    std::string text = run.succeeded() ? std::string("ok") : run.error.text();
    return text + " " + quoteForLog(run.output);
}

}  // namespace

Error restartClientAgent(const ToolRunner& run, const std::string& installerLogPath) {
    const auto log = [&](const std::string& message) { logToFile(installerLogPath, message); };
    const auto fail = [&](const std::string& message) {
        log("RestartClient falhou: " + message);
        return Error::failure(message);
    };
    const std::string seconds = std::to_string(kToolTimeLimit.count()) + " s";

    // The session the installer itself runs in, which is the technician's,
    // and not the console's: with fast user switching another account may
    // hold the screen.
    ProcessResult who = run(tool_paths::launchctl, {"manageruid"}, Capture::StandardOutput, kToolTimeLimit);
    log("RestartClient: launchctl manageruid: " + outcome(who));
    if (who.timedOut) return fail(std::string(kFailed) + ": o launchctl não respondeu em " + seconds);
    if (!who.succeeded()) {
        return fail(std::string(kFailed) + ": não foi possível saber em que sessão de usuário o instalador está "
                    "aberto (launchctl: " + whyFailed(who) + ")");
    }
    const std::string_view printed = trimWhiteSpace(who.output);
    std::uint32_t uid = 0;
    if (!readUid(printed, uid)) {
        return fail(std::string(kFailed) + ": o launchctl não deu o número do usuário da sessão do instalador (" +
                    quoteForLog(printed.substr(0, 80)) + ")");
    }
    if (uid == 0) {
        return fail(std::string(kFailed) +
                    ": o instalador não está aberto na sessão de um usuário conectado a este Mac (a sessão pertence "
                    "ao root)");
    }

    const std::string target = "gui/" + std::to_string(uid) + "/" + kAgentLabel;
    ProcessResult kick = run(tool_paths::launchctl, {"kickstart", "-k", target}, Capture::StandardError, kToolTimeLimit);
    log("RestartClient: launchctl kickstart -k " + target + ": " + outcome(kick));
    if (kick.timedOut) return fail(std::string(kFailed) + ": o launchctl não respondeu em " + seconds);
    if (kick.exited && kick.exitStatus == kServiceNotFound) {
        return fail(std::string(kFailed) + ": o serviço do RustDesk não está carregado nesta sessão (" +
                    whyFailed(kick) + ")");
    }
    if (!kick.succeeded()) return fail(std::string(kFailed) + " (" + whyFailed(kick) + ")");
    log("RestartClient: RustDesk reiniciado para o usuário " + std::to_string(uid));
    return {};
}

}  // namespace quorvane
