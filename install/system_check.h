#pragma once
// Whether this Mac can run the client the installer carries: every release
// of the client names the oldest macOS it opens on, and on an older one its
// app does not open and its commands do not work, so an installation there
// could only fail half-way. And whether the installer runs as it should to
// install the right build of it.

#include <string>

#include "mac_version.h"

namespace quorvane {

struct SystemSupport {
    bool supported = true;
    std::string macosVersion;   // as sw_vers printed it; empty when unknown
    std::string clientRelease;  // of the carried client, "1.4.9"
    std::string minimumMacos;   // the oldest macOS it runs on, "10.14"
    std::string message;        // why not, for the technician; empty when supported
};

// Refuses an installer run translated by Rosetta (`translated`, from
// runsTranslated()): it would install the client's Intel build on a Mac with
// Apple silicon, and the technician can open it natively instead. Otherwise
// refuses only a Mac whose version is known and older than `minimumMacos`:
// an unknown version (or a minimum that is not a version) lets the
// installation go on.
SystemSupport systemSupportFor(const MacVersion& mac, const std::string& clientRelease,
                               const std::string& minimumMacos, bool translated);

}  // namespace quorvane
