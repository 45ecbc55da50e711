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
    const char* purpose;
    const char* anchor;        // of the Privacy tab of the Security pane
    bool fromCatalina;         // asked for only from macOS 10.15 on
};

// The fixed list: the only panes the installer ever opens.
constexpr Pane kPanes[] = {
    {"screen-recording", "Gravação de Tela", "para ver a tela desta máquina", "Privacy_ScreenCapture", true},
    {"accessibility", "Acessibilidade", "para controlar o mouse e o teclado", "Privacy_Accessibility", false},
    {"input-monitoring", "Monitoramento de Entrada", "para o teclado remoto funcionar", "Privacy_ListenEvent", true},
};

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
        advice.permissions.push_back({pane.id, pane.name, pane.purpose});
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
