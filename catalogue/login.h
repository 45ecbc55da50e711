#pragma once
// The version gate, the login exchange and the group listing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "records.h"
#include "settings.h"

namespace quorvane {

// The text shown when the catalogue refuses this installer build.
std::string outdatedMessage(const Settings& settings);

// The lowest build a download-info answer publishes for this installer:
// "min_installer_build_mac" when not empty, else "min_installer_build". Empty
// when it publishes none, or when its first JSON value is not that record.
std::string publishedMinimumBuild(std::string_view body);

// Unset when the installer may go on; the outdated message when the
// catalogue publishes a minimum build later than ours (or any minimum while
// the build is stamped "dev"). An unreachable or unreadable gate lets it
// through.
Error checkInstallerVersion(const Settings& settings);

struct LoginExchange {
    std::string token;         // empty unless the login was accepted
    bool requireTotp = false;  // the catalogue wants an authenticator code first
    Error error;
};

// The two fields of a login answer, read from its first JSON value. An
// unreadable body, or a member of another type, leaves its field empty.
struct LoginAnswer {
    std::string accessToken;
    bool requireTotp = false;
};
LoginAnswer readLoginAnswer(std::string_view body);

// Runs the version gate, then exchanges the credentials for a token. The
// code is sent only when not empty; nothing is trimmed or checked.
LoginExchange apiLogin(const Settings& settings, const std::string& user, const std::string& password,
                       const std::string& code);

struct GroupListing {
    std::optional<std::vector<Group>> groups;  // no list when the catalogue answered null
    Error error;
};

// The catalogue's group tree, in the catalogue's order.
GroupListing fetchGroups(const Settings& settings, const std::string& token);

// body must be exactly one JSON value: an array of groups, or null.
GroupListing readGroupList(std::string_view body);

}  // namespace quorvane
