#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include "installer_log.h"
#include "quorvane/build_settings.h"

namespace quorvane {
namespace {

// The user's home as the account database gives it (HOME may have been set
// by whoever started the installer).
std::string accountHome() {
    const struct passwd* account = ::getpwuid(::getuid());
    if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') return account->pw_dir;
    return "/var/empty";
}

}  // namespace

Settings buildSettings() {
    return Settings{
        .appVersion = build::appVersion,
        .buildDate = build::buildDate,
        .apiBaseURL = build::apiBaseURL,
        .rdServerHost = build::rdServerHost,
        .rdServerKey = build::rdServerKey,
        .installerLogPath = installerLogPathUnder(accountHome()),
        .rdBinaryPath = build::rdBinaryPath,
        .caFile = build::caFile,
        .clientRelease = build::clientRelease,
        .clientMinimumMacos = build::clientMinimumMacos,
        .clientTeamId = build::clientTeamId,
    };
}

}  // namespace quorvane
