// The stand-in's control interface: plain HTTP on loopback, for tests,
// end-to-end runs and the demo to seed, break and inspect the stand-in.

#include <httplib.h>

#include "standin.h"

namespace quorvane::standin {
namespace {

using nlohmann::json;

std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json requestJson(const ReceivedRequest& request) {
    json headers = json::array();
    for (const auto& [name, value] : request.headers) headers.push_back(json::array({name, value}));
    return json{{"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}};
}

void reply(httplib::Response& out, int status, const json& body) {
    out.status = status;
    out.set_content(dumpJson(body), "application/json");
}

void routes(httplib::Server& server, CatalogueStandIn& standIn) {
    server.Get("/control/requests", [&standIn](const httplib::Request&, httplib::Response& out) {
        json list = json::array();
        for (const auto& request : standIn.requests()) list.push_back(requestJson(request));
        reply(out, 200, list);
    });
    server.Delete("/control/requests", [&standIn](const httplib::Request&, httplib::Response& out) {
        standIn.clearRequests();
        reply(out, 200, json::object());
    });
    server.Get("/control/connections", [&standIn](const httplib::Request&, httplib::Response& out) {
        reply(out, 200, json{{"accepted", standIn.acceptedConnections()}});
    });
    server.Post("/control/faults", [&standIn](const httplib::Request& in, httplib::Response& out) {
        std::string error;
        auto fault = faultFromJson(json::parse(in.body, nullptr, false), error);
        if (!fault.has_value()) return reply(out, 400, json{{"error", error}});
        standIn.addFault(std::move(*fault));
        reply(out, 200, json::object());
    });
    server.Delete("/control/faults", [&standIn](const httplib::Request&, httplib::Response& out) {
        standIn.clearFaults();
        reply(out, 200, json::object());
    });
    server.Post("/control/listing", [&standIn](const httplib::Request& in, httplib::Response& out) {
        const json body = json::parse(in.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("from_read") ||
            !body["from_read"].is_number_integer()) {
            return reply(out, 400, json{{"error", "expected {\"id\": text, \"from_read\": integer}"}});
        }
        standIn.listPeerFromRead(body["id"].get<std::string>(), body["from_read"].get<int>());
        reply(out, 200, json::object());
    });
    server.Delete("/control/listing", [&standIn](const httplib::Request&, httplib::Response& out) {
        standIn.clearListing();
        reply(out, 200, json::object());
    });
    server.Delete("/control/tokens", [&standIn](const httplib::Request&, httplib::Response& out) {
        standIn.forgetTokens();
        reply(out, 200, json::object());
    });
    server.Get("/control/state", [&standIn](const httplib::Request&, httplib::Response& out) {
        reply(out, 200, standIn.stateJson());
    });
    server.Put("/control/fixture", [&standIn](const httplib::Request& in, httplib::Response& out) {
        std::string error;
        if (!standIn.reseed(json::parse(in.body, nullptr, false), error)) return reply(out, 400, json{{"error", error}});
        reply(out, 200, json::object());
    });
    server.Get(R"(/control/totp/([^/]+))", [&standIn](const httplib::Request& in, httplib::Response& out) {
        const std::string code = standIn.currentCode(in.matches[1]);
        if (code.empty()) return reply(out, 404, json{{"error", "no such technician with a TOTP secret"}});
        reply(out, 200, json{{"code", code}});
    });
}

}  // namespace

std::unique_ptr<ControlServer> ControlServer::start(CatalogueStandIn& standIn, int port, std::string& error) {
    std::unique_ptr<ControlServer> control(new ControlServer());
    control->server_ = std::make_unique<httplib::Server>();
    routes(*control->server_, standIn);
    if (port == 0) {
        control->port_ = control->server_->bind_to_any_port("127.0.0.1");
    } else {
        control->port_ = control->server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (control->port_ <= 0) {
        error = "cannot listen for control on 127.0.0.1 port " + std::to_string(port);
        return nullptr;
    }
    httplib::Server* server = control->server_.get();
    control->listener_ = std::thread([server] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return control;
}

ControlServer::~ControlServer() {
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
}

std::string ControlServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace quorvane::standin
