// Login, group listing and device registration: the catalogue client's side
// of App. Until the catalogue client lands these answer with a plain failure.

#include "app.h"

namespace quorvane {

LoginResult App::Login(const std::string&, const std::string&, const std::string&) {
    return LoginResult{.Error = "login indisponível nesta compilação"};
}

GroupsResult App::FetchGroups() {
    return GroupsResult{.error = Error::failure("grupos indisponíveis nesta compilação")};
}

bool App::registerDevice(const std::string&, const std::string&, std::int64_t, const std::string&,
                         const std::string&, const std::string&) {
    return false;
}

}  // namespace quorvane
