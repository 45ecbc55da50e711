#pragma once
// The temporary files and folder of one installation. Each is created new and
// exclusive under a unique name; everything made is removed again, newest
// first, on every way out (at the latest when the object goes away).

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace quorvane {

class InstallArtefacts {
public:
    explicit InstallArtefacts(std::string folder = "/tmp");
    ~InstallArtefacts();
    InstallArtefacts(const InstallArtefacts&) = delete;
    InstallArtefacts& operator=(const InstallArtefacts&) = delete;

    // Each failure carries the detail shown to the technician: a fixed prefix
    // ("tmp dmg: ", "write dmg: ", ...) and the system's reason.
    Error createImage(std::span<const unsigned char> bytes);  // mode 0600
    Error createProgressFile();                               // mode 0666
    Error createIdFile();                                     // mode 0666
    Error createMountFolder();                                // mode 0700
    Error createScript(const std::string& text);              // mode 0700

    const std::string& imagePath() const { return imagePath_; }
    const std::string& progressPath() const { return progressPath_; }
    const std::string& idPath() const { return idPath_; }
    const std::string& mountFolder() const { return mountFolder_; }
    const std::string& scriptPath() const { return scriptPath_; }

    // Removes what was made, newest first; failures are ignored.
    void removeAll();

private:
    struct Made {
        std::string path;
        bool isFolder;
    };
    Error createFile(const char* prefix, const char* suffix, const char* failurePrefix, std::string& path, int& fd,
                     bool secret = false);
    Error createSharedFile(const char* prefix, const char* suffix, const char* failurePrefix, std::string& path);
    void forget(const std::string& path);

    std::string folder_;
    std::vector<Made> made_;
    std::string imagePath_, progressPath_, idPath_, mountFolder_, scriptPath_;
};

// The application's end (a quit, the end of the session) must still clean
// up after an installation in progress. Every artefact is listed in one
// register of the process while it exists, and so is the elevated run's
// process (osascript) while it runs: the root script may use the artefacts
// from osascript's start until its end.

// Starts the elevated run through `start` under the register's lock, so that
// the application's end sees either no run or one whose process it knows.
// Refused, with nothing started, once the application is ending.
StartedProcess startElevatedRun(const std::function<StartedProcess()>& start);
// Called once the elevated run's process has been waited for.
void elevatedRunEnded();

// At the application's end. The script file holds the machine password in
// clear and goes at once. The other artefacts go at once too when no
// elevated run is going on; while one is, a small process left behind
// removes them as soon as osascript has ended. From then on no artefact is
// made and no elevated run starts: the process is about to end.
void removeArtefactsAtExit();

}  // namespace quorvane
