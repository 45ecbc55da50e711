// The installation as the page starts it. Until the install pipeline lands
// this answers the single preparation row of a run that could not start.

#include "app.h"

namespace quorvane {

InstallResult App::StartInstall(const std::string&, std::int64_t, const std::string&, const std::string&) {
    InstallResult result;
    result.Steps = std::vector<SummaryItem>{{"Preparação", false, "instalação indisponível nesta compilação"}};
    result.LogPath = settings_.installerLogPath;
    return result;
}

}  // namespace quorvane
