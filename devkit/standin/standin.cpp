#include "standin.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <random>

#include "certificate.h"
#include "totp.h"

namespace quorvane::standin {
namespace {

using nlohmann::json;

// One thread per accepted connection, counted, so a request that never gets
// its answer cannot starve the others and tests can see how many
// connections a client opened.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::shared_ptr<std::atomic<int>> accepted) : accepted_(std::move(accepted)) {}

    void enqueue(std::function<void()> work) override {
        ++*accepted_;
        std::lock_guard<std::mutex> lock(mutex_);
        joinFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                      work();
                                      *done = true;
                                  }),
                                  done});
    }

    void shutdown() override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& worker : workers_) worker.thread.join();
        workers_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void joinFinished() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::shared_ptr<std::atomic<int>> accepted_;
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string errorBody(const std::string& text) { return dumpJson(json{{"error", text}}); }

std::string randomToken() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += digits[random() % 16];
    return token;
}

std::string textMember(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    return (found != object.end() && found->is_string()) ? found->get<std::string>() : "";
}

// The bookkeeping entries the HTTP library adds to the received headers.
bool isServerBookkeeping(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Byte `at` of a generated body of `size` bytes: "[", blanks, "]".
char generatedByte(std::size_t at, std::size_t size) {
    if (at == 0) return '[';
    if (at + 1 == size) return ']';
    return ' ';
}

// Sends a generated body piece by piece, so its size costs no memory here;
// a client that gives up ends the sending.
constexpr std::size_t generatedPiece = 64 * 1024;

void serveGenerated(httplib::Response& out, std::size_t size, const std::string& contentType, bool chunked) {
    const auto fill = [size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string bytes(std::min(length, size - offset), ' ');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = generatedByte(offset + i, size);
        return sink.write(bytes.data(), bytes.size());
    };
    if (!chunked) {
        out.set_content_provider(size, contentType, [fill](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return fill(offset, std::min(length, generatedPiece), sink);
        });
        return;
    }
    out.set_chunked_content_provider(contentType, [fill, size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
            sink.done();
            return true;
        }
        return fill(offset, generatedPiece, sink);
    });
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<Fault> faultFromJson(const json& value, std::string& error) {
    if (!value.is_object()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    Fault fault;
    try {
        fault.method = value.value("method", "");
        fault.path = value.value("path", "");
        fault.status = value.value("status", 0);
        if (value.contains("body") && !value["body"].is_null()) fault.body = value["body"].get<std::string>();
        fault.contentType = value.value("content_type", "application/json");
        if (value.contains("headers")) {
            for (const auto& [name, text] : value["headers"].items()) fault.headers.emplace_back(name, text.get<std::string>());
        }
        fault.delay = std::chrono::milliseconds(value.value("delay_ms", 0));
        fault.hang = value.value("hang", false);
        if (value.contains("truncate_at") && !value["truncate_at"].is_null()) {
            fault.truncateAt = value["truncate_at"].get<std::size_t>();
        }
        if (value.contains("body_bytes") && !value["body_bytes"].is_null()) {
            fault.bodyBytes = value["body_bytes"].get<std::size_t>();
        }
        fault.chunked = value.value("chunked", false);
        fault.nestDepth = value.value("nest_depth", std::size_t{0});
        fault.times = value.value("times", -1);
    } catch (const std::exception& failure) {
        error = std::string("bad fault: ") + failure.what();
        return std::nullopt;
    }
    return fault;
}

std::unique_ptr<CatalogueStandIn> CatalogueStandIn::start(Options options, std::string& error) {
    // TLS writes go through plain write(): an answer to a client that has
    // already given up must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<CatalogueStandIn> standIn(new CatalogueStandIn());
    if (options.certDirectory.empty()) {
        char pattern[] = "/tmp/quorvane-standin-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error = "cannot make a temporary folder for the certificate";
            return nullptr;
        }
        standIn->directory_ = pattern;
        standIn->ownsDirectory_ = true;
    } else {
        standIn->directory_ = options.certDirectory;
        ::mkdir(options.certDirectory.c_str(), 0700);
    }
    const CertificateFiles files = makeCertificate(standIn->directory_);
    standIn->certificate_ = files.certificate;
    standIn->key_ = files.key;
    if (!files.error.empty()) {
        error = files.error;
        return nullptr;
    }
    if (!standIn->loadFixture(options.fixture, error)) return nullptr;

    auto server = std::make_unique<httplib::SSLServer>(files.certificate.c_str(), files.key.c_str());
    if (!server->is_valid()) {
        error = "cannot load the certificate into the TLS server";
        return nullptr;
    }
    auto accepted = standIn->accepted_;
    server->new_task_queue = [accepted] { return new ConnectionThreads(accepted); };
    // One connection may carry a whole installation's requests.
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(60);
    server->set_tcp_nodelay(true);  // answers go out in several writes
    // The library's default would share the port (SO_REUSEPORT) with another
    // stand-in already there, which then answers half the connections with
    // its own certificate. A busy port must fail to bind instead.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    CatalogueStandIn* self = standIn.get();
    const auto serve = [self](const httplib::Request& raw, httplib::Response& out) {
        ReceivedRequest request{raw.method, raw.path, {}, raw.body};
        for (const auto& [name, value] : raw.headers) {
            if (!isServerBookkeeping(name)) request.headers.emplace_back(name, value);
        }
        Response response;
        self->handle(request, response);
        out.status = response.status;
        for (const auto& [name, value] : response.headers) out.set_header(name, value);
        if (response.generatedBytes.has_value()) {
            serveGenerated(out, *response.generatedBytes, response.contentType, response.chunked);
            return;
        }
        if (response.chunked) {
            out.set_chunked_content_provider(response.contentType,
                                             [body = response.body](std::size_t, httplib::DataSink& sink) {
                                                 sink.write(body.data(), body.size());
                                                 sink.done();
                                                 return true;
                                             });
            return;
        }
        if (!response.truncateAt.has_value() || *response.truncateAt >= response.body.size()) {
            out.set_content(response.body, response.contentType.c_str());
            return;
        }
        // The length of the whole body goes out, then part of it, then the
        // provider fails and the library drops the connection.
        const std::string part = response.body.substr(0, *response.truncateAt);
        out.set_content_provider(response.body.size(), response.contentType,
                                 [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < part.size()) sink.write(part.data() + offset, part.size() - offset);
                                     return false;
                                 });
    };
    server->Get(".*", serve);
    server->Post(".*", serve);
    server->Put(".*", serve);
    server->Delete(".*", serve);
    server->Patch(".*", serve);
    server->Options(".*", serve);

    if (options.port == 0) {
        standIn->port_ = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", options.port)) {
        standIn->port_ = options.port;
    } else {
        standIn->port_ = -1;
    }
    if (standIn->port_ <= 0) {
        error = "cannot listen on 127.0.0.1 port " + std::to_string(options.port);
        return nullptr;
    }
    standIn->server_ = std::move(server);
    standIn->listener_ = std::thread([self] { self->server_->listen_after_bind(); });
    while (!standIn->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return standIn;
}

CatalogueStandIn::~CatalogueStandIn() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    if (server_) {
        server_->stop();
        closeOpenConnections();
    }
    if (listener_.joinable()) listener_.join();
    if (ownsDirectory_) {
        ::unlink(certificate_.c_str());
        ::unlink(key_.c_str());
        ::rmdir(directory_.c_str());
    }
}

// Idle kept-alive connections would hold the server's threads until their
// keep-alive time runs out; shutting the sockets down ends them at once.
void CatalogueStandIn::closeOpenConnections() const {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return;
    while (dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == ::dirfd(fds)) continue;
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != port_) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

std::string CatalogueStandIn::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

bool CatalogueStandIn::loadFixture(const json& fixture, std::string& error) {
    if (!fixture.is_object()) {
        error = "the fixture is not a JSON object";
        return false;
    }
    std::map<std::string, Technician> technicians;
    const json& list = fixture.contains("technicians") ? fixture["technicians"] : json::array();
    if (!list.is_array()) {
        error = "\"technicians\" is not a list";
        return false;
    }
    for (const auto& entry : list) {
        const std::string user = textMember(entry, "username");
        if (user.empty()) {
            error = "a technician without \"username\"";
            return false;
        }
        Technician technician;
        technician.password = textMember(entry, "password");
        const std::string secret = textMember(entry, "totp_secret");
        if (!secret.empty()) {
            auto key = decodeBase32(secret);
            if (!key.has_value() || key->empty()) {
                error = "the TOTP secret of " + user + " is not base32";
                return false;
            }
            technician.totpKey = *key;
        }
        if (entry.contains("address_book")) {
            const json& book = entry["address_book"];
            if (book.is_string()) {
                technician.addressBook = book.get<std::string>();
            } else if (!book.is_null()) {
                technician.addressBook = dumpJson(book);
            }
        }
        technicians[user] = std::move(technician);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    technicians_ = std::move(technicians);
    downloadInfo_ = fixture.contains("download_info") ? fixture["download_info"] : json::object();
    groups_ = fixture.contains("groups") ? fixture["groups"] : json::array();
    refuseLoginBefore_ = textMember(fixture, "refuse_login_before_build");
    tokens_.clear();
    updatedPeers_.clear();
    return true;
}

bool CatalogueStandIn::reseed(const json& fixture, std::string& error) {
    if (!loadFixture(fixture, error)) return false;
    clearRequests();
    clearFaults();
    clearListing();
    return true;
}

void CatalogueStandIn::addFault(Fault fault) {
    if (fault.times == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

void CatalogueStandIn::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void CatalogueStandIn::listPeerFromRead(std::string id, int fromRead) {
    std::lock_guard<std::mutex> lock(mutex_);
    hiddenId_ = std::move(id);
    hiddenReadsLeft_ = fromRead > 1 ? fromRead - 1 : 0;
}

void CatalogueStandIn::clearListing() { listPeerFromRead("", 0); }

void CatalogueStandIn::forgetTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_.clear();
}

std::vector<ReceivedRequest> CatalogueStandIn::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ReceivedRequest> CatalogueStandIn::requests(const std::string& method, const std::string& path) const {
    std::vector<ReceivedRequest> matching;
    for (auto& request : requests()) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

void CatalogueStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

std::string CatalogueStandIn::addressBook(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = technicians_.find(user);
    return found == technicians_.end() ? "" : found->second.addressBook;
}

std::vector<json> CatalogueStandIn::updatedPeers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return updatedPeers_;
}

std::string CatalogueStandIn::currentCode(const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = technicians_.find(user);
    if (found == technicians_.end() || found->second.totpKey.empty()) return "";
    return totpCode(found->second.totpKey, static_cast<std::int64_t>(std::time(nullptr)));
}

json CatalogueStandIn::stateJson() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json books = json::object();
    for (const auto& [user, technician] : technicians_) books[user] = technician.addressBook;
    return json{{"address_books", books}, {"updated_peers", updatedPeers_}, {"tokens_issued", tokens_.size()}};
}

std::optional<Fault> CatalogueStandIn::takeFault(const ReceivedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != request.method) continue;
        if (!it->path.empty() && it->path != request.path) continue;
        Fault fault = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void CatalogueStandIn::waitUntilStopping(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_.wait_for(lock, limit, [this] { return stopped_; });
}

void CatalogueStandIn::handle(const ReceivedRequest& request, Response& response) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(request);
    }
    const std::optional<Fault> fault = takeFault(request);
    if (!fault.has_value()) {
        response = answer(request);
        return;
    }
    if (fault->delay.count() > 0) waitUntilStopping(fault->delay);
    if (fault->hang) {
        waitUntilStopping(std::chrono::hours(24));
        response = Response{503, errorBody("stand-in stopping"), "application/json", {}};
        return;
    }
    const bool replacesBody = fault->body.has_value() || fault->nestDepth > 0 || fault->bodyBytes.has_value();
    if (fault->status == 0 && !replacesBody) {
        response = answer(request);
    } else {
        response.status = fault->status != 0 ? fault->status : 200;
        response.body = fault->body.has_value() ? *fault->body : replacesBody ? "" : errorBody("falha simulada");
        response.contentType = fault->contentType;
    }
    if (fault->nestDepth > 0) {
        const std::string nested = std::string(fault->nestDepth, '[') + std::string(fault->nestDepth, ']');
        const std::string marker = "{{nested}}";
        const auto at = fault->body.has_value() ? response.body.find(marker) : std::string::npos;
        if (at != std::string::npos) {
            response.body.replace(at, marker.size(), nested);
        } else {
            response.body = nested;
        }
    }
    response.headers.insert(response.headers.end(), fault->headers.begin(), fault->headers.end());
    response.truncateAt = fault->truncateAt;
    response.generatedBytes = fault->bodyBytes;
    response.chunked = fault->chunked;
}

CatalogueStandIn::Response CatalogueStandIn::answer(const ReceivedRequest& request) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    if (method == "GET" && path == "/api/download-info") return downloadInfo();
    if (method == "POST" && path == "/api/login") return login(request);
    if (method == "GET" && path == "/api/groups") return groups(request);
    if (method == "GET" && path == "/api/ab") return readAddressBook(request);
    if (method == "POST" && path == "/api/ab") return writeAddressBook(request);
    if (method == "POST" && path == "/api/peers/update") return updatePeer(request);
    return Response{404, errorBody("not found"), "application/json", {}};
}

std::optional<std::string> CatalogueStandIn::userOf(const ReceivedRequest& request) const {
    const auto authorization = request.header("Authorization");
    const std::string scheme = "Bearer ";
    if (!authorization.has_value() || authorization->compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = tokens_.find(authorization->substr(scheme.size()));
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
}

CatalogueStandIn::Response CatalogueStandIn::downloadInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Response{200, dumpJson(downloadInfo_), "application/json", {}};
}

CatalogueStandIn::Response CatalogueStandIn::login(const ReceivedRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return Response{400, errorBody("corpo inválido"), "application/json", {}};
    const std::string user = textMember(body, "username");
    const std::string password = textMember(body, "password");
    const std::string code = textMember(body, "totp_code");

    std::lock_guard<std::mutex> lock(mutex_);
    // The catalogue may refuse an old installer at login too, whatever its
    // download information says.
    const auto build = request.header("X-Installer-Build");
    if (!refuseLoginBefore_.empty() && build.has_value() && (*build == "dev" || *build < refuseLoginBefore_)) {
        return Response{426, errorBody("instalador desatualizado"), "application/json", {}};
    }
    auto technician = technicians_.find(user);
    if (technician == technicians_.end() || technician->second.password != password) {
        return Response{401, errorBody("usuário ou senha inválidos"), "application/json", {}};
    }
    if (!technician->second.totpKey.empty()) {
        if (code.empty()) {
            return Response{401, dumpJson(json{{"error", "código 2FA necessário"}, {"require_totp", true}}),
                            "application/json", {}};
        }
        if (!totpAccepts(technician->second.totpKey, code, static_cast<std::int64_t>(std::time(nullptr)))) {
            return Response{401, errorBody("código 2FA inválido"), "application/json", {}};
        }
    }
    const std::string token = randomToken();
    tokens_[token] = user;
    return Response{200,
                    dumpJson(json{{"access_token", token}, {"type", "access_token"}, {"user", {{"name", user}}}}),
                    "application/json",
                    {}};
}

CatalogueStandIn::Response CatalogueStandIn::groups(const ReceivedRequest& request) {
    if (!userOf(request).has_value()) return Response{401, errorBody("Unauthorized"), "application/json", {}};
    std::lock_guard<std::mutex> lock(mutex_);
    return Response{200, dumpJson(groups_), "application/json", {}};
}

CatalogueStandIn::Response CatalogueStandIn::readAddressBook(const ReceivedRequest& request) {
    const auto user = userOf(request);
    if (!user.has_value()) return Response{401, errorBody("Unauthorized"), "application/json", {}};
    std::lock_guard<std::mutex> lock(mutex_);
    std::string document = technicians_[*user].addressBook;
    if (hiddenReadsLeft_ > 0) {
        --hiddenReadsLeft_;
        json parsed = json::parse(document, nullptr, false);
        if (parsed.is_object() && parsed.contains("peers") && parsed["peers"].is_array()) {
            json kept = json::array();
            for (const auto& peer : parsed["peers"]) {
                if (textMember(peer, "id") != hiddenId_) kept.push_back(peer);
            }
            parsed["peers"] = kept;
            document = dumpJson(parsed);
        }
    }
    return Response{200, dumpJson(json{{"data", document}}), "application/json", {}};
}

CatalogueStandIn::Response CatalogueStandIn::writeAddressBook(const ReceivedRequest& request) {
    const auto user = userOf(request);
    if (!user.has_value()) return Response{401, errorBody("Unauthorized"), "application/json", {}};
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string()) {
        return Response{400, errorBody("esperado {\"data\": texto}"), "application/json", {}};
    }
    const std::string document = body["data"].get<std::string>();
    if (!document.empty() && !json::parse(document, nullptr, false).is_object()) {
        return Response{400, errorBody("\"data\" não é um documento JSON"), "application/json", {}};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    technicians_[*user].addressBook = document;
    return Response{200, "{}", "application/json", {}};
}

CatalogueStandIn::Response CatalogueStandIn::updatePeer(const ReceivedRequest& request) {
    if (!userOf(request).has_value()) return Response{401, errorBody("Unauthorized"), "application/json", {}};
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || textMember(body, "id").empty()) {
        return Response{400, errorBody("esperado um registro com \"id\""), "application/json", {}};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    updatedPeers_.push_back(body);
    return Response{200, "{}", "application/json", {}};
}

}  // namespace quorvane::standin
