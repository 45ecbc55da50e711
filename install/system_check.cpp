#include "system_check.h"

namespace quorvane {
namespace {

// The Finder's names in Brazilian Portuguese: Obter Informações (File ▸ Get
// Info) holds the "Abrir com o Rosetta" box of an app with an Intel slice.
constexpr const char* kTranslatedMessage =
    "O instalador foi aberto pelo Rosetta e instalaria a versão para Intel do RustDesk neste Mac com Apple "
    "Silicon. Feche o instalador, desmarque “Abrir com o Rosetta” em Obter Informações (no Finder, clique no "
    "instalador com o botão direito) e abra-o de novo.";

}  // namespace

SystemSupport systemSupportFor(const MacVersion& mac, const std::string& clientRelease,
                               const std::string& minimumMacos, bool translated) {
    SystemSupport support;
    support.macosVersion = mac.known ? mac.text : "";
    support.clientRelease = clientRelease;
    support.minimumMacos = minimumMacos;
    if (translated) {
        support.supported = false;
        support.message = kTranslatedMessage;
    } else if (isOlderThan(mac, parseMacVersion(minimumMacos))) {
        support.supported = false;
        support.message = "Este Mac tem o macOS " + mac.text + ", e o RustDesk " + clientRelease +
                          " precisa do macOS " + minimumMacos + " ou mais recente. Atualize o macOS antes de instalar.";
    }
    return support;
}

}  // namespace quorvane
