// quorvane-catalogue-standin: the catalogue stand-in as a program, for
// end-to-end tests and the demo.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "standin.h"

#ifndef QUORVANE_STANDIN_FIXTURE
#define QUORVANE_STANDIN_FIXTURE ""
#endif

namespace {

const char* const usage = R"(Usage: quorvane-catalogue-standin [options]

A stand-in for the Quorvane machine catalogue: HTTPS on 127.0.0.1 with a
certificate made at start by openssl (valid for 127.0.0.1 and localhost),
seeded from a JSON fixture. Development and tests only.

Options:
  --fixture FILE       seed from FILE (default: )" QUORVANE_STANDIN_FIXTURE R"()
  --port N             catalogue port (default 0: a free port)
  --control-port N     control port (default 0: a free port)
  --cert-dir DIR       write cert.pem and key.pem into DIR and leave them
                       there (default: a private temporary folder, removed
                       at exit)
  --help               show this text

At start it prints, one per line, then keeps running until SIGINT or SIGTERM:
  url=https://127.0.0.1:PORT         the catalogue origin (QUORVANE_API_BASE_URL)
  ca_file=PATH                       its certificate (QUORVANE_CA_FILE)
  control_url=http://127.0.0.1:PORT  the control interface
  ready

Catalogue paths: GET /api/download-info, POST /api/login, GET /api/groups,
GET and POST /api/ab, POST /api/peers/update.

Fixture: {"download_info": {"min_installer_build": "...",
"min_installer_build_mac": "..."}, "groups": [{"id", "name", "parent_id"}...],
"technicians": [{"username", "password", "totp_secret" (base32, optional),
"address_book" (document object, or its JSON text)}...],
"refuse_login_before_build": "..." (optional: login answers 426 to older
builds)}

Control interface (JSON):
  GET    /control/requests      every request received: method, path,
                                headers [[name, value]...], raw body
  DELETE /control/requests      forget them
  GET    /control/connections   {"accepted": N}, TLS connections accepted
  POST   /control/faults        add a fault: {"method", "path", "status",
                                "body", "content_type", "headers": {...},
                                "delay_ms", "hang": true (never answer),
                                "truncate_at": N (send the first N bytes
                                of the body, then close the connection),
                                "body_bytes": N (a body of N bytes made
                                while sent: "[", blanks, "]"),
                                "chunked": true (the length not announced),
                                "nest_depth": N (arrays N deep: the body,
                                or in place of {{nested}} in "body"),
                                "times": N (default: until cleared)}
  DELETE /control/faults        clear them
  POST   /control/listing       {"id": ID, "from_read": N}: the address book
                                lists ID only from its Nth read from now
  DELETE /control/listing       list everything again
  DELETE /control/tokens        forget every token issued (expired sessions)
  GET    /control/state         stored address books and received records
  PUT    /control/fixture       reseed from the fixture in the body
  GET    /control/totp/USER     {"code": ...}, USER's current authenticator code
)";

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool parsePort(const char* text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fixturePath = QUORVANE_STANDIN_FIXTURE;
    quorvane::standin::Options options;
    int controlPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        } else if (argument == "--fixture" && hasValue) {
            fixturePath = argv[++i];
        } else if (argument == "--port" && hasValue && parsePort(argv[i + 1], options.port)) {
            ++i;
        } else if (argument == "--control-port" && hasValue && parsePort(argv[i + 1], controlPort)) {
            ++i;
        } else if (argument == "--cert-dir" && hasValue) {
            options.certDirectory = argv[++i];
        } else {
            std::cerr << "quorvane-catalogue-standin: bad argument " << argument << "\n\n" << usage;
            return 2;
        }
    }

    std::string text;
    if (!readFile(fixturePath, text)) {
        std::cerr << "quorvane-catalogue-standin: cannot read the fixture " << fixturePath << "\n";
        return 1;
    }
    options.fixture = nlohmann::json::parse(text, nullptr, false);
    if (options.fixture.is_discarded()) {
        std::cerr << "quorvane-catalogue-standin: the fixture " << fixturePath << " is not JSON\n";
        return 1;
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    auto standIn = quorvane::standin::CatalogueStandIn::start(options, error);
    if (!standIn) {
        std::cerr << "quorvane-catalogue-standin: " << error << "\n";
        return 1;
    }
    auto control = quorvane::standin::ControlServer::start(*standIn, controlPort, error);
    if (!control) {
        std::cerr << "quorvane-catalogue-standin: " << error << "\n";
        return 1;
    }
    std::cout << "url=" << standIn->url() << "\n"
              << "ca_file=" << standIn->certificatePath() << "\n"
              << "control_url=" << control->url() << "\n"
              << "ready" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    control.reset();
    standIn.reset();
    return 0;
}
