#include "bridge.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge_script.h"
#include "json_depth.h"
#include "log_quote.h"

namespace quorvane::shell::bridge {
namespace {

// Values go into scripts as JSON: with every non-ASCII character escaped it
// is also a valid JavaScript expression, and a text with broken UTF-8 (from
// a remote service, say) is repaired instead of failing the dump.
std::string scriptLiteral(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

bool isPageAddress(std::string_view address) {
    if (address.substr(0, pageOrigin.size()) != pageOrigin) return false;
    address.remove_prefix(pageOrigin.size());
    return address.empty() || address.front() == '/';
}

bool isPageOrigin(std::string_view scheme, std::string_view host, long port) {
    return scheme == pageScheme && host == pageHost && port == 0;
}

std::string newFrameToken() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        token += part;
    }
    return token;
}

std::string pageScript(const std::vector<Binding>& bindings, const std::string& frameToken) {
    Json objects = Json::object();
    for (const auto& binding : bindings) {
        if (!objects.contains(binding.object)) objects[binding.object] = Json::array();
        objects[binding.object].push_back(binding.method);
    }
    std::string script = generated::bridgeScript;
    for (const auto& [marker, value] : {std::pair{std::string("/*BINDINGS*/"), scriptLiteral(objects)},
                                        std::pair{std::string("/*FRAME_TOKEN*/"), scriptLiteral(frameToken)}}) {
        const auto at = script.find(marker);
        if (at != std::string::npos) script.replace(at, marker.size(), value);
    }
    return script;
}

Error parseMessage(std::string_view text, const std::string& frameToken, PageMessage& message) {
    // Before any value is built: copying or writing a deep one recurses
    // past the window thread's stack.
    if (nestsTooDeep(text)) return Error::failure("mensagem da página aninhada demais");
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Error::failure("mensagem da página ilegível");
    const auto token = parsed.find("frame");
    if (token == parsed.end() || !token->is_string() || *token != frameToken) {
        return Error::failure("mensagem de fora do quadro principal da página");
    }
    const auto kind = parsed.find("kind");
    if (kind == parsed.end() || !kind->is_string()) return Error::failure("mensagem da página sem tipo");

    if (*kind == "quit") {
        const auto confirmed = parsed.find("confirmed");
        if (confirmed != parsed.end() && !confirmed->is_boolean()) return Error::failure("pedido de saída ilegível");
        message = PageMessage{};
        message.kind = PageMessage::Kind::quit;
        message.confirmed = confirmed != parsed.end() && confirmed->get<bool>();
        return {};
    }
    if (*kind == "error") {
        const auto said = parsed.find("message");
        const auto source = parsed.find("source");
        const auto line = parsed.find("line");
        const auto column = parsed.find("column");
        const auto optionalText = [&](Json::const_iterator at) { return at == parsed.end() || at->is_string(); };
        const auto optionalNumber = [&](Json::const_iterator at) {
            return at == parsed.end() || at->is_number_integer();
        };
        if (said == parsed.end() || !said->is_string() || !optionalText(source) || !optionalNumber(line) ||
            !optionalNumber(column)) {
            return Error::failure("erro de script da página ilegível");
        }
        message = PageMessage{};
        message.kind = PageMessage::Kind::scriptError;
        message.text = said->get<std::string>();
        if (source != parsed.end()) message.source = source->get<std::string>();
        if (line != parsed.end()) message.line = line->get<std::int64_t>();
        if (column != parsed.end()) message.column = column->get<std::int64_t>();
        return {};
    }
    if (*kind != "call") return Error::failure("tipo de mensagem desconhecido");

    const auto id = parsed.find("id");
    const auto object = parsed.find("object");
    const auto method = parsed.find("method");
    const auto args = parsed.find("args");
    if (id == parsed.end() || !id->is_number_integer()) return Error::failure("chamada sem número");
    if (object == parsed.end() || !object->is_string() || method == parsed.end() || !method->is_string()) {
        return Error::failure("chamada sem nome de operação");
    }
    if (args == parsed.end() || !args->is_array()) return Error::failure("chamada sem lista de argumentos");

    message = PageMessage{};
    message.kind = PageMessage::Kind::call;
    message.id = id->get<std::int64_t>();
    message.object = object->get<std::string>();
    message.method = method->get<std::string>();
    message.args = *args;
    return {};
}

const Binding* findBinding(const std::vector<Binding>& bindings, const std::string& object,
                           const std::string& method) {
    for (const auto& binding : bindings) {
        if (binding.object == object && binding.method == method) return &binding;
    }
    return nullptr;
}

Outcome invoke(const Binding& binding, const Json& args) {
    try {
        return binding.run(args);
    } catch (const std::exception& e) {
        return Outcome{nullptr, Error::failure(std::string("erro interno: ") + e.what())};
    } catch (...) {
        return Outcome{nullptr, Error::failure("erro interno")};
    }
}

void startCall(const std::vector<Binding>& bindings, const PageMessage& message,
               std::function<void(std::string script)> deliver) {
    const Binding* binding = findBinding(bindings, message.object, message.method);
    if (binding == nullptr) {
        deliver(settleScript(message.id, Outcome{nullptr, Error::failure("operação desconhecida: " + message.object +
                                                                             "." + message.method)}));
        return;
    }
    // The thread keeps its own copy of the binding: the window, and the
    // settings it came from, may be gone before the operation ends.
    try {
        std::thread([binding = *binding, id = message.id, args = message.args, deliver] {
            deliver(settleScript(id, invoke(binding, args)));
        }).detach();
    } catch (const std::system_error& e) {
        const std::string text = std::string("sem recursos para a chamada: ") + e.what();
        deliver(settleScript(message.id, Outcome{nullptr, Error::failure(text)}));
    }
}

std::string settleScript(std::int64_t id, const Outcome& outcome) {
    const Json value = outcome.error ? Json(outcome.error.text()) : outcome.value;
    return "window.__quorvaneBridge&&window.__quorvaneBridge.settle(" + std::to_string(id) + "," +
           (outcome.error ? "false" : "true") + "," + scriptLiteral(value) + ");";
}

std::string eventScript(const std::string& name, const Json& payload) {
    return "window.__quorvaneBridge&&window.__quorvaneBridge.event(" + scriptLiteral(Json(name)) + "," +
           scriptLiteral(payload) + ");";
}

std::string bandScript(double height) {
    // Whole pixels: a band of 52.5 points must not leave half a pixel of a
    // control under it. NaN and negatives read as no band.
    const long pixels = height > 0 && height < 10000 ? static_cast<long>(std::ceil(height)) : 0;
    const std::string property = scriptLiteral(Json(std::string(bandHeightProperty)));
    const std::string value = scriptLiteral(Json(std::to_string(pixels) + "px"));
    // The document element is there from the start of a document in
    // WebKit; otherwise the value is set once the document has been read.
    return "(function(){function set(){var root=document.documentElement;if(!root)return false;"
           "root.style.setProperty(" + property + "," + value + ");return true;}"
           "if(!set())document.addEventListener('DOMContentLoaded',set);})();";
}

bool PageLife::ended() {
    shown_ = false;
    if (reloads_ >= maxPageReloads) return false;
    ++reloads_;
    return true;
}

namespace {

// At most `limit` bytes, cut where a character starts.
std::string cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

std::string PageLife::scriptErrorNote(const PageMessage& error) {
    if (scriptErrors_ > maxPageErrors) return {};
    if (++scriptErrors_ > maxPageErrors) {
        return "página: mais de " + std::to_string(maxPageErrors) +
               " erros de script nesta carga; os próximos ficam fora do log";
    }
    // The page's own files by their name; anything else as it came.
    std::string_view source = error.source;
    const std::string own = std::string(pageOrigin) + "/";
    if (source.substr(0, own.size()) == own) source.remove_prefix(own.size());
    std::string where = source.empty() ? "sem arquivo" : quoteForLog(cutText(source, maxPageErrorSourceBytes));
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (error.line > 0 && error.column > 0) where += ":" + std::to_string(error.column);
    // Quoted: a text of the page's never starts a line of its own in the log.
    return "página: erro de script (" + where + "): " + quoteForLog(cutText(error.text, maxPageErrorTextBytes));
}

std::string pageEndedNote(std::string_view cause, bool reloading) {
    std::string note = "janela: o processo da página terminou (" + std::string(cause) + ")";
    note += reloading ? "; a página será carregada de novo"
                      : "; a página não será carregada de novo (já foram " + std::to_string(maxPageReloads) + " vezes)";
    return note;
}

void note(const Settings& settings, const std::string& line) {
    if (settings.note) {
        settings.note(line);
    } else {
        std::fprintf(stderr, "quorvane shell: %s\n", line.c_str());
    }
}

std::string pageLoadFailedNote(std::string_view address, std::string_view error) {
    return "janela: a página " + std::string(address) + " não carregou: " + std::string(error);
}

std::optional<std::string> assetPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
    const auto decoded = percentDecode(requestPath.substr(1));
    if (!decoded.has_value()) return std::nullopt;
    std::string path = *decoded;
    if (path.empty() || path.back() == '/') path += "index.html";

    // Every segment must name something inside the folder: no "." or "..",
    // no empty segment, no backslash or NUL that another layer might read
    // differently.
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string_view segment =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
            return std::nullopt;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return path;
}

std::string contentType(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    };
    for (const auto& [extension, type] : types) {
        if (endsWith(path, extension)) return std::string(type);
    }
    return "application/octet-stream";
}

PageResponse pageResponse(const AssetLookup& assets, std::string_view address, std::string_view requestPath) {
    static const unsigned char notFound[] = "not found\n";
    std::optional<std::string> path;
    if (isPageAddress(address)) path = assetPath(requestPath);
    std::optional<std::span<const unsigned char>> bytes;
    if (path.has_value() && assets) bytes = assets(*path);
    if (!bytes.has_value()) {
        return PageResponse{404, "text/plain; charset=utf-8", {notFound, sizeof notFound - 1}};
    }
    return PageResponse{200, contentType(*path), *bytes};
}

}  // namespace quorvane::shell::bridge
