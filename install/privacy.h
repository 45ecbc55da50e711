#pragma once
// The macOS privacy permissions the remote-desktop client needs before it can
// show and control the Mac: Screen Recording (macOS 10.15 on), Accessibility,
// and Input Monitoring (10.15 on). No script, not even as root, can grant
// them; the user turns them on in the system's settings. The installer lists
// the ones this macOS asks for and opens their panes, from a fixed list only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "mac_version.h"
#include "process.h"

namespace quorvane {

struct PrivacyPermission {
    std::string id;       // what the page passes back to open its pane
    std::string name;     // as this release's system settings name it in Portuguese
    std::string purpose;  // what the client needs it for
};

struct PrivacyAdvice {
    std::string macosVersion;  // empty when unknown
    std::string settingsPath;  // where the panes live on this macOS
    std::vector<PrivacyPermission> permissions;
};

// The permissions this macOS asks for, in the order the client needs them.
// An unknown version lists all three: a pane too many costs the technician a
// look, a missing one a remote session that cannot see or click.
PrivacyAdvice privacyAdviceFor(const MacVersion& version);

// The settings address that opens a permission's pane, for the ids of the
// fixed list only; empty for anything else.
std::string privacyPaneAddress(std::string_view id);

// Hands an address to the system's `open`, as the user running the installer.
using AddressOpener = std::function<ProcessResult(const std::string& address)>;
ProcessResult openWithSystem(const std::string& address);

// Opens the pane of a permission of the fixed list. Anything else is refused
// before any program runs.
Error openPrivacyPane(std::string_view id, const AddressOpener& open);

}  // namespace quorvane
