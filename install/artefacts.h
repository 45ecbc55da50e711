#pragma once
// The temporary files and folder of one installation. Each is created new and
// exclusive under a unique name; everything made is removed again, newest
// first, on every way out (at the latest when the object goes away).

#include <span>
#include <string>
#include <vector>

#include "error.h"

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
    Error createFile(const char* prefix, const char* suffix, const char* failurePrefix, std::string& path, int& fd);
    Error createSharedFile(const char* prefix, const char* suffix, const char* failurePrefix, std::string& path);
    void remember(const std::string& path, bool isFolder);

    std::string folder_;
    std::vector<Made> made_;
    std::string imagePath_, progressPath_, idPath_, mountFolder_, scriptPath_;
};

// Files that hold a secret (the rendered script holds the machine password)
// are listed here while they exist, so that quitting the application in the
// middle of an installation can still remove them.
void removeSecretFilesNow();

}  // namespace quorvane
