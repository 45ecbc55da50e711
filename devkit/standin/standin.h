#pragma once
// The catalogue stand-in: a small HTTPS server on loopback that answers the
// catalogue paths the installer uses, seeded from a JSON fixture. It records
// every request it receives and can be told to misbehave, for tests and for
// the demo. Development only; never part of a release.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace quorvane::standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string path;
    HeaderList headers;  // as received, without the server's own bookkeeping entries
    std::string body;    // raw bytes

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

// A misbehaviour for requests that match method (empty: any) and path
// (empty: any). It first waits delay, then: hangs (never answers), or
// answers with status and/or body in place of the normal ones, or, when
// neither is set, answers normally.
struct Fault {
    std::string method;
    std::string path;
    int status = 0;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    HeaderList headers;  // added to the answer (Location, Set-Cookie...)
    std::chrono::milliseconds delay{0};
    bool hang = false;
    // Announces the whole body but sends only its first bytes, then closes
    // the connection.
    std::optional<std::size_t> truncateAt;
    // The body is this many bytes, made while it is sent and never held
    // whole: an empty JSON list padded with blanks ("[   ...   ]").
    std::optional<std::size_t> bodyBytes;
    // The body goes out in chunks, its length never announced.
    bool chunked = false;
    // Arrays nested this deep ("[[[...]]]"): the body, or what replaces
    // the marker {{nested}} in the given body.
    std::size_t nestDepth = 0;
    int times = -1;  // matching requests it applies to; -1: all until cleared
};

// Reads a fault from its JSON form (the control interface's):
// {"method","path","status","body","content_type","headers":{..},"delay_ms","hang","truncate_at",
//  "body_bytes","chunked","nest_depth","times"}.
std::optional<Fault> faultFromJson(const nlohmann::json& value, std::string& error);

struct Options {
    nlohmann::json fixture;
    int port = 0;               // 0: a free port
    std::string certDirectory;  // empty: a private temporary folder, removed on stop
};

class CatalogueStandIn {
public:
    // Makes the certificate, seeds the state and starts listening on
    // 127.0.0.1. No value, and error set, when any of it fails.
    static std::unique_ptr<CatalogueStandIn> start(Options options, std::string& error);
    ~CatalogueStandIn();
    CatalogueStandIn(const CatalogueStandIn&) = delete;
    CatalogueStandIn& operator=(const CatalogueStandIn&) = delete;

    std::string url() const;  // https://127.0.0.1:PORT, no trailing slash
    int port() const { return port_; }
    const std::string& certificatePath() const { return certificate_; }

    // Replaces the seeded state (technicians, groups, address books, minimum
    // builds); issued tokens and recorded requests are forgotten.
    bool reseed(const nlohmann::json& fixture, std::string& error);

    void addFault(Fault fault);
    void clearFaults();
    // Leaves the entry with this ID out of the next reads of "/api/ab": it is
    // listed from the fromRead-th read on, counted from now.
    void listPeerFromRead(std::string id, int fromRead);
    void clearListing();
    // Forgets every token issued so far, as a catalogue whose sessions have
    // expired: a request carrying one is answered 401 until a new login.
    void forgetTokens();

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requests(const std::string& method, const std::string& path) const;
    void clearRequests();
    int acceptedConnections() const { return accepted_->load(); }

    // The stored address book (the "data" text) of a technician.
    std::string addressBook(const std::string& user) const;
    // What "/api/peers/update" accepted, in order.
    std::vector<nlohmann::json> updatedPeers() const;
    // The authenticator code a technician's app would show now; empty when
    // the technician has no secret.
    std::string currentCode(const std::string& user) const;
    nlohmann::json stateJson() const;

private:
    struct Technician {
        std::string password;
        std::vector<unsigned char> totpKey;  // empty: no code asked
        std::string addressBook;             // the document as JSON text
    };
    struct Response {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        HeaderList headers;
        std::optional<std::size_t> truncateAt;
        std::optional<std::size_t> generatedBytes;
        bool chunked = false;
    };

    CatalogueStandIn() = default;
    bool loadFixture(const nlohmann::json& fixture, std::string& error);
    void handle(const ReceivedRequest& request, Response& response);
    std::optional<Fault> takeFault(const ReceivedRequest& request);
    void waitUntilStopping(std::chrono::milliseconds limit);
    Response answer(const ReceivedRequest& request);
    Response downloadInfo();
    Response login(const ReceivedRequest& request);
    Response groups(const ReceivedRequest& request);
    Response readAddressBook(const ReceivedRequest& request);
    Response writeAddressBook(const ReceivedRequest& request);
    Response updatePeer(const ReceivedRequest& request);
    std::optional<std::string> userOf(const ReceivedRequest& request) const;
    void closeOpenConnections() const;

    mutable std::mutex mutex_;
    nlohmann::json downloadInfo_;
    nlohmann::json groups_;
    std::string refuseLoginBefore_;  // login answers 426 to older builds
    std::map<std::string, Technician> technicians_;
    std::map<std::string, std::string> tokens_;  // token -> user
    std::vector<nlohmann::json> updatedPeers_;
    std::vector<ReceivedRequest> received_;
    std::vector<Fault> faults_;
    std::string hiddenId_;
    int hiddenReadsLeft_ = 0;

    std::condition_variable stopping_;
    bool stopped_ = false;
    std::shared_ptr<std::atomic<int>> accepted_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    int port_ = 0;
    std::string directory_;
    bool ownsDirectory_ = false;
    std::string certificate_;
    std::string key_;
};

// Serves the control interface (plain HTTP on 127.0.0.1) for a running
// stand-in; see the program's --help for its paths.
class ControlServer {
public:
    static std::unique_ptr<ControlServer> start(CatalogueStandIn& standIn, int port, std::string& error);
    ~ControlServer();
    std::string url() const;

private:
    ControlServer() = default;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    int port_ = 0;
};

}  // namespace quorvane::standin
