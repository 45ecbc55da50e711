// Writes the script one installation would run, rendered by the installer's
// own code, so the script tests run exactly what the installer runs.
// Usage: render_script OUTPUT ROOT_DIR IMAGE_SOURCE IMAGE_SHA256 PASSWORD [NAME=VALUE...]
// where NAME is one of server, key, api, bin, team and overrides that setting,
// or installer_pid, the process whose end root's folder waits for;
// render_script --statement ROOT_DIR SCRIPT prints the AppleScript statement
// the installer gives osascript for that script file (with the file's
// digest), and --command ROOT_DIR SCRIPT the shell command inside it.
// With TEST_TEMPLATE set in the environment, the script is rendered from that
// file instead of the template built in (the mutation run's altered copies).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "install_script.h"
#include "orchestration.h"
#include "settings.h"
#include "sha256.h"

namespace {

bool readWhole(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--statement") == 0 || std::strcmp(argv[1], "--command") == 0)) {
        std::string script;
        if (!readWhole(argv[3], script)) {
            std::cerr << "render_script: cannot read " << argv[3] << "\n";
            return 1;
        }
        const std::string digest = quorvane::sha256Hex(script);
        if (std::strcmp(argv[1], "--statement") == 0) {
            std::cout << quorvane::elevatedStatement(argv[2], argv[3], digest);
        } else {
            std::cout << quorvane::elevatedCommand(argv[2], argv[3], digest);
        }
        return 0;
    }
    if (argc < 6) {
        std::cerr << "usage: render_script OUTPUT ROOT_DIR IMAGE_SOURCE IMAGE_SHA256 PASSWORD [NAME=VALUE...]\n";
        return 2;
    }
    quorvane::Settings settings = quorvane::buildSettings();
    std::string installerPid;
    for (int i = 6; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "server") settings.rdServerHost = value;
        else if (name == "key") settings.rdServerKey = value;
        else if (name == "api") settings.apiBaseURL = value;
        else if (name == "bin") settings.rdBinaryPath = value;
        else if (name == "team") settings.clientTeamId = value;
        else if (name == "installer_pid") installerPid = value;
        else {
            std::cerr << "render_script: unknown setting " << name << "\n";
            return 2;
        }
    }
    // The image's size, as the installer knows the image it carries.
    struct stat image {};
    if (stat(argv[3], &image) != 0) {
        std::cerr << "render_script: no image at " << argv[3] << "\n";
        return 1;
    }
    const quorvane::ScriptPlace place{argv[2], argv[3], argv[4], std::to_string(image.st_size), installerPid};
    std::string script;
    const char* other = std::getenv("TEST_TEMPLATE");
    if (other != nullptr && *other != '\0') {
        std::string text;
        if (!readWhole(other, text)) {
            std::cerr << "render_script: cannot read the template " << other << "\n";
            return 1;
        }
        if (const quorvane::Error error = quorvane::renderInstallScript(text, settings, place, argv[5], script)) {
            std::cerr << "render_script: " << other << ": " << error.text() << "\n";
            return 1;
        }
    } else {
        script = quorvane::installScript(settings, place, argv[5]);
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out || chmod(argv[1], 0600) != 0) {
        std::cerr << "render_script: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
