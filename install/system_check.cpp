#include "system_check.h"

namespace quorvane {

SystemSupport systemSupportFor(const MacVersion& mac, const std::string& clientRelease,
                               const std::string& minimumMacos) {
    SystemSupport support;
    support.macosVersion = mac.known ? mac.text : "";
    support.clientRelease = clientRelease;
    support.minimumMacos = minimumMacos;
    if (isOlderThan(mac, parseMacVersion(minimumMacos))) {
        support.supported = false;
        support.message = "Este Mac tem o macOS " + mac.text + ", e o RustDesk " + clientRelease +
                          " precisa do macOS " + minimumMacos + " ou mais recente. Atualize o macOS antes de instalar.";
    }
    return support;
}

}  // namespace quorvane
