// Writes the script one installation would run, rendered by the installer's
// own code, so the script tests run exactly what the installer runs.
// Usage: render_script OUTPUT IMAGE PROGRESS ID MOUNT PASSWORD [NAME=VALUE...]
// where NAME is one of server, key, api, log, bin, team and overrides that setting;
// render_script --statement SCRIPT prints the AppleScript statement the
// installer gives osascript for that script file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "install_script.h"
#include "orchestration.h"
#include "settings.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--statement") == 0) {
        std::cout << quorvane::elevatedStatement(argv[2]);
        return 0;
    }
    if (argc < 7) {
        std::cerr << "usage: render_script OUTPUT IMAGE PROGRESS ID MOUNT PASSWORD [NAME=VALUE...]\n";
        return 2;
    }
    quorvane::Settings settings = quorvane::buildSettings();
    for (int i = 7; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "server") settings.rdServerHost = value;
        else if (name == "key") settings.rdServerKey = value;
        else if (name == "api") settings.apiBaseURL = value;
        else if (name == "log") settings.installerLogPath = value;
        else if (name == "bin") settings.rdBinaryPath = value;
        else if (name == "team") settings.clientTeamId = value;
        else {
            std::cerr << "render_script: unknown setting " << name << "\n";
            return 2;
        }
    }
    const std::string script = quorvane::installScript(settings, argv[2], argv[3], argv[4], argv[5], argv[6]);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out || chmod(argv[1], 0700) != 0) {
        std::cerr << "render_script: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
