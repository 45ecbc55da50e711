#pragma once
// The files of one installation on the installer's side: a private folder of
// the user's own (0700, in the account's temporary folder, never in the
// shared /tmp) holding the client image and the rendered script, and the
// name of root's folder for this installation, which the root side makes.
// Everything the installer made is removed again on every way out (at the
// latest when the object goes away); root's folder is root's, and the
// installer never writes, walks or removes it.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace quorvane {

// Where root makes its folder of an installation: a place only root may write.
inline constexpr const char* kRootFolderBase = "/private/var/run";

// The account's own temporary folder (macOS: confstr's
// _CS_DARWIN_USER_TEMP_DIR, a 0700 folder under /var/folders; elsewhere a
// folder in the account's home).
std::string userTemporaryFolder();

class InstallArtefacts {
public:
    // `privateBase` holds the private folder; root's folder is named under
    // `rootBase` by a random token.
    explicit InstallArtefacts(std::string privateBase, std::string rootBase = kRootFolderBase);
    ~InstallArtefacts();
    InstallArtefacts(const InstallArtefacts&) = delete;
    InstallArtefacts& operator=(const InstallArtefacts&) = delete;

    // Each failure carries the detail shown to the technician: a fixed prefix
    // ("tmp folder: ", "write dmg: ", ...) and the system's reason.
    Error createPrivateFolder();                              // mode 0700
    Error createImage(std::span<const unsigned char> bytes);  // mode 0600, in the private folder
    Error createScript(const std::string& text);              // mode 0600, in the private folder

    const std::string& privateFolder() const { return privateFolder_; }
    const std::string& imagePath() const { return imagePath_; }
    const std::string& scriptPath() const { return scriptPath_; }
    // Root's folder of this installation (not made here).
    const std::string& rootFolder() const { return rootFolder_; }

    // Removes what was made, newest first; failures are ignored. The folder
    // is only removed when empty.
    void removeAll();

private:
    struct Made {
        std::string path;
        bool isFolder;
    };
    Error createFile(const char* name, const char* failurePrefix, std::span<const unsigned char> bytes,
                     std::string& path, bool secret);
    void forget(const std::string& path);

    std::string privateBase_;
    std::vector<Made> made_;
    std::string privateFolder_, imagePath_, scriptPath_, rootFolder_;
};

// The application's end (a quit, the end of the session) must still clean
// up after an installation in progress. Every artefact is listed in one
// register of the process while it exists, with root's folder of its
// installation, and so is the elevated run's process (osascript) while it
// runs: the root side copies the files from osascript's start.

// Starts the elevated run through `start` under the register's lock, so that
// the application's end sees either no run or one whose process it knows.
// Refused, with nothing started, once the application is ending.
StartedProcess startElevatedRun(const std::function<StartedProcess()>& start);
// Called once the elevated run's process has been waited for.
void elevatedRunEnded();

// Whether root has begun the installation whose folder is `rootFolder`: the
// administrator statement's first step makes it, so it exists, as a folder
// (not a link) that root owns, only once the prompt has been answered.
bool rootHasBegun(const std::string& rootFolder);

// At the application's end. While osascript still shows the administrator
// prompt (root has not begun any installation in progress) it is ended
// (SIGTERM), which takes the prompt off the screen; a root script already
// running goes on. The script file holds the machine password in clear and
// goes at once. The other artefacts go at once too when no elevated run is
// going on; while one is, a small process left behind removes them as soon
// as osascript has ended. From then on no artefact is made and no elevated
// run starts: the process is about to end.
void removeArtefactsAtExit();

}  // namespace quorvane
