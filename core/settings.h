#pragma once
// The installer's fixed settings as one plain value, so components take them
// as an argument and tests can pass their own.

#include <string>

namespace quorvane {

struct Settings {
    std::string appVersion;        // "2.0.2"
    std::string buildDate;         // twelve digits YYYYMMDDhhmm, or "dev"
    std::string apiBaseURL;        // https origin of the catalogue, no trailing slash
    std::string rdServerHost;      // rendezvous and relay host
    std::string rdServerKey;       // the server's public key
    std::string installerLogPath;  // ~/Library/Logs/Quorvane/installer.log of the user running the installer
    std::string rdBinaryPath;      // the installed client's executable
    std::string caFile;            // extra CA bundle for the catalogue; empty: system trust only
    std::string clientRelease;     // release of the carried client, "1.4.9"
    std::string clientMinimumMacos;  // the oldest macOS the carried client runs on, "10.14"
    std::string clientTeamId;      // Team ID of the client's developer, whose signature root requires
};

// The values this executable was built with, and the log path of the user
// running it.
Settings buildSettings();

}  // namespace quorvane
