#include "settings.h"

#include "quorvane/build_settings.h"

namespace quorvane {

Settings buildSettings() {
    return Settings{
        .appVersion = build::appVersion,
        .buildDate = build::buildDate,
        .apiBaseURL = build::apiBaseURL,
        .rdServerHost = build::rdServerHost,
        .rdServerKey = build::rdServerKey,
        .installerLogPath = build::installerLogPath,
        .rdBinaryPath = build::rdBinaryPath,
        .caFile = build::caFile,
        .clientRelease = build::clientRelease,
        .clientMinimumMacos = build::clientMinimumMacos,
        .clientTeamId = build::clientTeamId,
    };
}

}  // namespace quorvane
