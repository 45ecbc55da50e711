#include "privacy.h"

#include <chrono>
#include <cstddef>
#include <string>

#include "log_quote.h"
#include "text.h"
#include "tool_paths.h"

namespace quorvane {
namespace {

struct Pane {
    const char* id;
    const char* name;
    const char* nameFromSequoia;  // from macOS 15 on, when it changed; else null
    const char* purpose;
    const char* anchor;           // of the Privacy tab of the Security pane
    bool fromCatalina;            // asked for only from macOS 10.15 on
};

// The fixed list: the only panes the installer ever opens. The names are
// those of the system's settings in Brazilian Portuguese: macOS 15 renamed
// the screen pane when it joined system audio to it (System Preferences of
// 10.15 to 12 and System Settings of 13 and 14 say "Gravação de Tela").
constexpr Pane kPanes[] = {
    {"screen-recording", "Gravação de Tela", "Gravação de Tela e Áudio do Sistema", "para ver a tela desta máquina",
     "Privacy_ScreenCapture", true},
    {"accessibility", "Acessibilidade", nullptr, "para controlar o mouse e o teclado", "Privacy_Accessibility", false},
    {"input-monitoring", "Monitoramento de Entrada", nullptr, "para o teclado remoto funcionar", "Privacy_ListenEvent",
     true},
};

// An unknown version gets the older name, which the newer one begins with.
const char* paneName(const Pane& pane, const MacVersion& version) {
    const bool sequoiaOrLater = version.known && version.major >= 15;
    return sequoiaOrLater && pane.nameFromSequoia != nullptr ? pane.nameFromSequoia : pane.name;
}

// open answers at once; one that hangs must not hold the summary's button
// for ever.
constexpr std::chrono::seconds kToolTimeLimit{10};

constexpr const char* kPaneAddressPrefix = "x-apple.systempreferences:com.apple.preference.security?";

}  // namespace

PrivacyAdvice privacyAdviceFor(const MacVersion& version) {
    PrivacyAdvice advice;
    const bool catalinaOrLater = !version.known || version.major > 10 || version.minor >= 15;
    if (!version.known) {
        advice.settingsPath = "Ajustes do Sistema (ou Preferências do Sistema) ▸ Privacidade";
    } else if (version.major >= 13) {
        advice.macosVersion = std::to_string(version.major) + "." + std::to_string(version.minor);
        advice.settingsPath = "Ajustes do Sistema ▸ Privacidade e Segurança";
    } else {
        advice.macosVersion = std::to_string(version.major) + "." + std::to_string(version.minor);
        advice.settingsPath = "Preferências do Sistema ▸ Segurança e Privacidade ▸ Privacidade";
    }
    for (const Pane& pane : kPanes) {
        if (pane.fromCatalina && !catalinaOrLater) continue;
        advice.permissions.push_back({pane.id, paneName(pane, version), pane.purpose});
    }
    return advice;
}

std::string privacyPaneAddress(std::string_view id) {
    for (const Pane& pane : kPanes) {
        if (id == pane.id) return std::string(kPaneAddressPrefix) + pane.anchor;
    }
    return {};
}

ProcessResult openWithSystem(const std::string& address) {
    return runProcess(tool_paths::open, {address}, Capture::StandardError, kToolTimeLimit);
}

Error openPrivacyPane(std::string_view id, const AddressOpener& open) {
    const std::string address = privacyPaneAddress(id);
    if (address.empty()) {
        return Error::failure("permissão desconhecida: " + quoteForLog(id.substr(0, 80)) +
                              "; só os painéis de Gravação de Tela, Acessibilidade e Monitoramento de Entrada "
                              "podem ser abertos");
    }
    ProcessResult run = open(address);
    if (run.succeeded()) return {};
    if (run.timedOut) {
        return Error::failure("não foi possível abrir os ajustes de privacidade do macOS: o sistema não respondeu em " +
                              std::to_string(kToolTimeLimit.count()) + " s");
    }
    std::string why(trimWhiteSpace(run.output));
    if (why.empty()) why = run.error.text();
    return Error::failure("não foi possível abrir os ajustes de privacidade do macOS (" + why + ")");
}

}  // namespace quorvane
