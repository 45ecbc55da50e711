#include "bindings.h"

#include <cstdint>
#include <limits>
#include <string>

namespace quorvane {
namespace {

using shell::Json;
using shell::Outcome;

// Reads the page's argument list against what an operation takes. A call
// that does not fit is the page's mistake and is rejected with a text that
// names it, rather than run with guessed values.
class Arguments {
public:
    Arguments(const char* operation, const Json& args) : operation_(operation), args_(args) {}

    bool expect(std::size_t count) {
        if (!args_.is_array() || args_.size() != count) {
            fail(std::string(operation_) + " espera " + std::to_string(count) + " argumento(s), recebeu " +
                 std::to_string(args_.is_array() ? args_.size() : 0));
        }
        return !error_;
    }

    std::string text(std::size_t index) {
        if (error_) return {};
        const Json& value = args_[index];
        if (!value.is_string()) {
            fail(position(index) + " deve ser um texto");
            return {};
        }
        return value.get<std::string>();
    }

    std::int64_t integer(std::size_t index) {
        if (error_) return 0;
        const Json& value = args_[index];
        if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        fail(position(index) + " deve ser um número inteiro");
        return 0;
    }

    const Error& error() const { return error_; }

private:
    std::string position(std::size_t index) const {
        return std::string(operation_) + ": o argumento " + std::to_string(index + 1);
    }
    void fail(const std::string& text) {
        if (!error_) error_ = Error::failure(text);
    }

    const char* operation_;
    const Json& args_;
    Error error_;
};

Outcome rejected(const Error& error) { return Outcome{nullptr, error}; }

Json toJson(const PrivacyAdvice& advice) {
    Json permissions = Json::array();
    for (const auto& permission : advice.permissions) {
        permissions.push_back(Json{{"id", permission.id}, {"name", permission.name}, {"purpose", permission.purpose}});
    }
    return Json{{"macos_version", advice.macosVersion},
                {"settings_path", advice.settingsPath},
                {"permissions", std::move(permissions)}};
}

Json toJson(const SystemSupport& support) {
    return Json{{"supported", support.supported},
                {"macos_version", support.macosVersion},
                {"client_release", support.clientRelease},
                {"minimum_macos", support.minimumMacos},
                {"message", support.message}};
}

shell::Binding binding(const char* method, shell::Operation run) { return shell::Binding{"App", method, std::move(run)}; }

}  // namespace

std::vector<shell::Binding> bindApp(App& app) {
    std::vector<shell::Binding> bindings;

    bindings.push_back(binding("Login", [&app](const Json& args) {
        Arguments in("Login", args);
        if (!in.expect(3)) return rejected(in.error());
        const std::string user = in.text(0), password = in.text(1), code = in.text(2);
        if (in.error()) return rejected(in.error());
        return Outcome{toJson(app.Login(user, password, code)), {}};
    }));

    // The one operation that reports failure by rejecting the promise.
    bindings.push_back(binding("FetchGroups", [&app](const Json& args) {
        Arguments in("FetchGroups", args);
        if (!in.expect(0)) return rejected(in.error());
        const GroupsResult result = app.FetchGroups();
        if (result.error) return rejected(result.error);
        return Outcome{toJson(result.groups), {}};
    }));

    bindings.push_back(binding("CheckExisting", [&app](const Json& args) {
        Arguments in("CheckExisting", args);
        if (!in.expect(0)) return rejected(in.error());
        return Outcome{Json(app.CheckExisting()), {}};
    }));

    bindings.push_back(binding("GetVersion", [&app](const Json& args) {
        Arguments in("GetVersion", args);
        if (!in.expect(0)) return rejected(in.error());
        return Outcome{Json(app.GetVersion()), {}};
    }));

    bindings.push_back(binding("StartInstall", [&app](const Json& args) {
        Arguments in("StartInstall", args);
        if (!in.expect(4)) return rejected(in.error());
        const std::string alias = in.text(0);
        const std::int64_t groupId = in.integer(1);
        const std::string groupName = in.text(2), role = in.text(3);
        if (in.error()) return rejected(in.error());
        return Outcome{toJson(app.StartInstall(alias, groupId, groupName, role)), {}};
    }));

    // Asked once at start: whether this Mac can run the carried client.
    bindings.push_back(binding("SystemCheck", [&app](const Json& args) {
        Arguments in("SystemCheck", args);
        if (!in.expect(0)) return rejected(in.error());
        return Outcome{toJson(app.SystemCheck()), {}};
    }));

    // What the summary adds: the privacy permissions still to grant, their
    // panes (from a fixed list; anything else rejects), the client restarted
    // so the permissions take effect, and a registration sent again (rejects
    // when there is none to retry), its login renewed, and the log shown.
    bindings.push_back(binding("PrivacyPermissions", [&app](const Json& args) {
        Arguments in("PrivacyPermissions", args);
        if (!in.expect(0)) return rejected(in.error());
        return Outcome{toJson(app.PrivacyPermissions()), {}};
    }));

    bindings.push_back(binding("OpenPrivacyPane", [&app](const Json& args) {
        Arguments in("OpenPrivacyPane", args);
        if (!in.expect(1)) return rejected(in.error());
        const std::string id = in.text(0);
        if (in.error()) return rejected(in.error());
        if (Error error = app.OpenPrivacyPane(id)) return rejected(error);
        return Outcome{Json(true), {}};
    }));

    bindings.push_back(binding("RestartClient", [&app](const Json& args) {
        Arguments in("RestartClient", args);
        if (!in.expect(0)) return rejected(in.error());
        if (Error error = app.RestartClient()) return rejected(error);
        return Outcome{Json(true), {}};
    }));

    bindings.push_back(binding("RetryRegistration", [&app](const Json& args) {
        Arguments in("RetryRegistration", args);
        if (!in.expect(0)) return rejected(in.error());
        RetryResult retry = app.RetryRegistration();
        if (retry.error) return rejected(retry.error);
        Json answer = toJson(retry.result);
        answer["login_required"] = retry.loginRequired;
        return Outcome{std::move(answer), {}};
    }));

    // The retry's session renewed: the same technician, password and code.
    bindings.push_back(binding("LoginAgain", [&app](const Json& args) {
        Arguments in("LoginAgain", args);
        if (!in.expect(2)) return rejected(in.error());
        const std::string password = in.text(0), code = in.text(1);
        if (in.error()) return rejected(in.error());
        return Outcome{toJson(app.LoginAgain(password, code)), {}};
    }));

    bindings.push_back(binding("ShowLog", [&app](const Json& args) {
        Arguments in("ShowLog", args);
        if (!in.expect(0)) return rejected(in.error());
        if (Error error = app.ShowLog()) return rejected(error);
        return Outcome{Json(true), {}};
    }));

    return bindings;
}

}  // namespace quorvane
