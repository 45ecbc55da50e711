// Login, group listing and device registration: the catalogue client's side
// of App. The credentials are copied in or out under their lock and never
// held across a request.

#include "app.h"
#include "login.h"
#include "registration.h"

namespace quorvane {

LoginResult App::Login(const std::string& user, const std::string& password, const std::string& code) {
    LoginExchange exchange = apiLogin(settings(), user, password, code);
    if (exchange.error) return LoginResult{.Error = exchange.error.text()};
    if (exchange.requireTotp) return LoginResult{.RequireOTP = true};
    replaceCredentials(Credentials{.token = std::move(exchange.token), .loginUser = user});
    return LoginResult{.Success = true};
}

// The same technician as the login that the catalogue no longer takes: the
// machine is registered by whoever installed it.
LoginResult App::LoginAgain(const std::string& password, const std::string& code) {
    const std::string user = credentials().loginUser;
    if (user.empty()) return LoginResult{.Error = "não há login a renovar: entre pela tela de login"};
    return Login(user, password, code);
}

GroupsResult App::FetchGroups() {
    const std::string token = credentials().token;  // one token for the whole call
    GroupListing listing = fetchGroups(settings(), token);
    return GroupsResult{.groups = std::move(listing.groups), .error = std::move(listing.error)};
}

RegistrationAnswer App::registerDevice(const std::string& rdId, const std::string& alias, std::int64_t groupId,
                         const std::string& groupName, const std::string& role, const std::string& machinePassword) {
    const Credentials login = credentials();
    const DeviceRecord device{.rdId = rdId,
                              .alias = alias,
                              .groupId = groupId,
                              .groupName = groupName,
                              .role = role,
                              .machinePassword = machinePassword};
    const RegistrationOutcome outcome = quorvane::registerDevice(settings(), login.token, login.loginUser, device);
    return RegistrationAnswer{outcome.registered, outcome.tokenRefused};
}

}  // namespace quorvane
