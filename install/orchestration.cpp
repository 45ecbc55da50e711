#include "orchestration.h"

#include <unistd.h>

#include "artefacts.h"
#include "client_id.h"
#include "installer_log.h"
#include "log_quote.h"
#include "root_files.h"
#include "sha256.h"
#include "text.h"

namespace quorvane {
namespace {

constexpr int kPasswordLength = 16;
// The decisions below name steps by number (3 starts the client, 4 sets its
// password, 5 registers the machine); a change to the page's list of steps
// must come with a change to them.
static_assert(install_steps::count == 5, "the installation's rows 3 to 5 are decided here by number");
constexpr auto kSettleAfterRun = std::chrono::milliseconds(300);
// An ID file longer than this holds no ID.
constexpr std::size_t kLongestIdFile = 256;
// Shown in macOS's administrator prompt in place of "osascript wants to make
// changes".
constexpr const char* kAdministratorPrompt =
    "O Instalador Quorvane precisa instalar e configurar o RustDesk (acesso remoto) nesta máquina.";

const char* flag(bool value) { return value ? "true" : "false"; }

InstallResult endedEarly(const InstallPlace& place, std::string rowName, std::string detail) {
    InstallResult result;
    result.Steps = std::vector<SummaryItem>{{std::move(rowName), false, std::move(detail)}};
    result.LogPath = place.installerLogPath;
    return result;
}

// The installer's private folder with the image and the rendered script;
// `scriptDigest` gets the script's SHA-256 for the statement.
Error prepare(InstallArtefacts& artefacts, const InstallPlace& place, const InstallTools& tools,
              const std::string& machinePassword, std::string& scriptDigest) {
    if (Error error = artefacts.createPrivateFolder()) return error;
    if (Error error = artefacts.createImage(place.image)) return error;
    const std::string script =
        tools.renderScript(ScriptPlace{artefacts.rootFolder(), artefacts.imagePath(), place.imageDigest,
                                       std::to_string(place.image.size()), std::to_string(::getpid())},
                           machinePassword);
    scriptDigest = sha256Hex(script);
    return artefacts.createScript(script);
}

// The statement's own refusals, before the script runs (elevatedCommand).
const char* statementRefusal(const std::string& errorOutput) {
    if (errorOutput.find("quorvane: script altered") != std::string::npos) {
        return "o script da instalação foi alterado antes de rodar como administrador; nada foi instalado";
    }
    if (errorOutput.find("quorvane: root folder exists") != std::string::npos) {
        return "a pasta da instalação já existia; nada foi instalado";
    }
    return nullptr;
}

std::string rowFiveDetail(const std::string& rdId, const std::vector<SummaryItem>& rows,
                          const RegistrationAnswer& answer, const std::string& groupName, bool invalidId = false) {
    if (invalidId) return "ID inválido recebido do RustDesk";
    if (rdId.empty()) return "ID não obtido";
    if (!rows[2].Passed) return "abortado: serviço não iniciou";
    if (!rows[3].Passed) return "abortado: senha não foi aplicada";
    if (answer.sessionRefused) return "sessão recusada pelo catálogo: entre de novo";
    if (!answer.registered) return "erro na API";
    if (groupName.empty()) return "sem grupo";
    return "grupo: " + groupName;
}

std::string refusedNote(const RegistrationAnswer& answer) {
    return answer.sessionRefused ? " (sessão recusada pelo catálogo)" : "";
}

bool allPassed(const std::vector<SummaryItem>& rows) {
    bool passed = true;
    for (const auto& row : rows) passed = passed && row.Passed;
    return passed;
}

// An AppleScript string literal: a backslash and a double quote are escaped
// with a backslash, everything else stands as it is.
std::string appleScriptString(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

}  // namespace

std::string elevatedStatement(const std::string& rootFolder, const std::string& scriptPath,
                              const std::string& scriptDigest) {
    return "do shell script " + appleScriptString(elevatedCommand(rootFolder, scriptPath, scriptDigest)) +
           " with prompt " +
           appleScriptString(kAdministratorPrompt) + " with administrator privileges";
}

bool wasCancelledAtPrompt(const std::string& errorOutput) {
    return errorOutput.find("-128") != std::string::npos || errorOutput.find("User canceled") != std::string::npos;
}

InstallResult runInstallation(const InstallPlace& place, const InstallTools& tools, const InstallRequest& request,
                              std::optional<RegistrationRetry>* retry) {
    if (retry != nullptr) retry->reset();
    const auto log = [&](const std::string& message) { logToFile(place.installerLogPath, message); };
    // The installation does not depend on its log: what cannot be written
    // is only lost.
    startInstallerLog(place.installerLogPath);
    const SystemSupport system = tools.checkSystem();
    if (!system.supported) {
        log("StartInstall recusado: " + system.message);
        return endedEarly(place, "Sistema", system.message);
    }

    const std::string machinePassword = tools.generatePassword(kPasswordLength);
    log("StartInstall: alias=" + quoteForLog(request.alias) + " group=" + std::to_string(request.groupId) +
        " role=" + quoteForLog(request.role));

    // Removes everything it made on every way out.
    InstallArtefacts artefacts(place.privateBase, place.rootBase);
    std::string scriptDigest;
    if (Error error = prepare(artefacts, place, tools, machinePassword, scriptDigest)) {
        log("preparação falhou: " + error.text());
        return endedEarly(place, "Preparação", error.text());
    }
    const std::string& rootFolder = artefacts.rootFolder();
    log("script preparado em " + artefacts.scriptPath() + " (sha256 " + scriptDigest + "); pasta do root: " +
        rootFolder);

    std::function<void()> stopWatcher = tools.startProgressWatcher(rootFolder);
    ElevatedRunResult run = tools.runElevated(elevatedStatement(rootFolder, artefacts.scriptPath(), scriptDigest));
    stopWatcher();
    tools.pause(kSettleAfterRun);

    if (run.failed) {
        log("osascript exit err=" + run.errorText + " stderr=" + quoteForLog(run.errorOutput));
        if (wasCancelledAtPrompt(run.errorOutput)) {
            return endedEarly(place, "Autorização", "cancelada pelo usuário");
        }
        if (const char* refusal = statementRefusal(run.errorOutput)) {
            return endedEarly(place, "Preparação", refusal);
        }
    }

    InstallResult result;
    result.LogPath = place.installerLogPath;
    // Only root's own ID file counts; anything else reads as no ID.
    std::string idFileContent;
    std::uint64_t idFileSize = 0;
    if (Error error = readRootFile(rootFolder, kRootIdName, 0, kLongestIdFile, idFileContent, idFileSize)) {
        log("ID do RustDesk não lido: " + error.text());
        idFileContent.clear();
    } else if (idFileSize > kLongestIdFile) {
        idFileContent.clear();
    }
    const std::string_view idText = trimWhiteSpace(idFileContent);
    // The client answers a refusal on the ID's line too (with status 0).
    const bool invalidId = !idText.empty() && !isClientId(idText);
    if (invalidId) {
        log("ID inválido recebido do RustDesk: " + quoteForLog(idText));
    } else {
        result.RdID = std::string(idText);
    }
    std::vector<SummaryItem> rows = tools.summarizeProgress(rootFolder);
    rows.resize(install_steps::count);

    PasswordFileCheck stored = tools.verifyPasswordSet();
    if (stored.found) {
        log("verifyPasswordSet (host) OK em " + stored.path);
    } else if (rows[3].Passed) {
        log("AVISO: bash reportou senha ok mas host não viu no toml — rebaixando step 4 pra falha");
        rows[3] = {tools.stepTitle(4), false, "verificação host-side não encontrou password no RustDesk.toml"};
    }

    RegistrationAnswer answer;
    const bool registrationAttempted = !result.RdID.empty() && rows[2].Passed && rows[3].Passed;
    if (registrationAttempted) {
        answer = tools.registerDevice(result.RdID, request.alias, request.groupId, request.groupName, request.role,
                                      machinePassword);
        log("registerDevice rd_id=" + result.RdID + " registered=" + flag(answer.registered) + refusedNote(answer));
    } else {
        log("pulando registro: rd_id=" + quoteForLog(result.RdID) + " service_ok=" + flag(rows[2].Passed) +
            " password_ok=" + flag(rows[3].Passed));
    }

    const bool registered = answer.registered;
    const std::string detail = rowFiveDetail(result.RdID, rows, answer, request.groupName, invalidId);
    rows[4] = {tools.stepTitle(5), registered, detail};
    tools.sendStep(StepEvent{.Step = 5,
                             .Total = install_steps::count,
                             .Title = tools.stepTitle(5),
                             .Status = registered ? "success" : "error",
                             .Message = detail});

    result.Success = allPassed(rows);
    log(std::string("StartInstall done: success=") + flag(result.Success) + " rd_id=" + result.RdID);
    // Only a registration that was attempted can be tried again: the client
    // is then installed, running and holds the machine password.
    if (retry != nullptr && registrationAttempted && !registered) {
        *retry = RegistrationRetry{result.RdID, request, machinePassword, rows};
    }
    result.Steps = std::move(rows);
    return result;
}

InstallResult retryRegistration(const InstallPlace& place, const InstallTools& tools, RegistrationRetry& retry,
                                RegistrationAnswer& answer) {
    const auto log = [&](const std::string& message) { logToFile(place.installerLogPath, message); };
    const InstallRequest& request = retry.request;
    log("nova tentativa de registro: rd_id=" + retry.rdId + " alias=" + quoteForLog(request.alias) +
        " group=" + std::to_string(request.groupId) + " role=" + quoteForLog(request.role));
    answer = tools.registerDevice(retry.rdId, request.alias, request.groupId, request.groupName, request.role,
                                  retry.machinePassword);
    log("registerDevice rd_id=" + retry.rdId + " registered=" + flag(answer.registered) + refusedNote(answer));

    retry.rows.resize(install_steps::count);
    retry.rows[4] = {tools.stepTitle(5), answer.registered, rowFiveDetail(retry.rdId, retry.rows, answer, request.groupName)};
    InstallResult result;
    result.RdID = retry.rdId;
    result.LogPath = place.installerLogPath;
    result.Success = allPassed(retry.rows);
    log(std::string("nova tentativa concluída: success=") + flag(result.Success) + " rd_id=" + retry.rdId);
    result.Steps = retry.rows;
    return result;
}

}  // namespace quorvane
