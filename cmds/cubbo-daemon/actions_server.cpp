#include "cmds/cubbo-daemon/actions_server.h"

#include <httplib.h>

#include <iostream>
#include <string_view>

#include "cmds/cubbo-daemon/json_answer.h"
#include "cmds/cubbo-daemon/print_error.h"
#include "cornice/core/open_url.h"
#include "cornice/httpserver/guarded_server.h"
#include "services/cubbo/server_url.h"

namespace cubbo_daemon {
namespace {

constexpr const char* kClonePath = "/clone_asset";
constexpr const char* kRouteMethods = "OPTIONS, POST";
constexpr const char* kCorsAllowedMethods = "GET,HEAD,PUT,PATCH,POST,DELETE";
constexpr const char* kJsonContentType = "application/json; charset=UTF-8";
// The longest folder name the file systems in use accept.
constexpr std::size_t kMaxAssetNameBytes = 255;

void writeAnswer(const httplib::Request& req, httplib::Response& res, int status,
                 std::string_view key, std::string_view message) {
    res.status = status;
    res.set_content(JsonObjectAnswer(key, message, req.has_param("pretty")), kJsonContentType);
}

void writeError(const httplib::Request& req, httplib::Response& res, int status,
                std::string_view message) {
    writeAnswer(req, res, status, "message", message);
}

// A page on another site can reach a loopback port through a name of its own that resolves to
// 127.0.0.1 (DNS rebinding); such requests carry that name in Host. Only our own names pass.
bool hostIsOurs(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// What the guard lets through: a request needs two short strings, a browser's head a few KiB.
// Clients that are slow or send too much cost a socket and a small buffer, never a worker; a
// long clone holds one worker and the others keep answering.
cornice::httpserver::ServerLimits serverLimits() {
    cornice::httpserver::ServerLimits limits;
    limits.request.maxHeadBytes = 32 * 1024;
    limits.request.maxBodyBytes = 16 * 1024;
    limits.maxWaitingConnections = 128;
    limits.workers = 16;
    return limits;
}

// The guard's refusals (too large, too slow, malformed) in the same JSON form, and readable by
// the page like every other answer.
cornice::httpserver::Refusal jsonRefusal(int status) {
    cornice::httpserver::Refusal refusal;
    refusal.headerLines = "Access-Control-Allow-Origin: *\r\nVary: Origin\r\n";
    refusal.contentType = kJsonContentType;
    refusal.body = JsonObjectAnswer("message", cornice::httpserver::ReasonPhrase(status), false);
    return refusal;
}

std::optional<long long> announcedLength(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty()) return 0;
    try {
        return std::stoll(length);
    } catch (...) {
        return std::nullopt;
    }
}

std::string rawQuery(const httplib::Request& req) {
    const std::size_t question = req.target.find('?');
    return question == std::string::npos ? "" : req.target.substr(question + 1);
}

// Why a name cannot be the name of the new folder, or nothing when it can. A name of dots and
// spaces alone ("", ".", "..", "...", " ") names the assets folder itself or its parent (Windows
// drops trailing dots and spaces), so the clone would write among the user's working copies.
std::optional<std::string> assetNameProblem(std::string_view name) {
    if (name.empty()) return std::string("it is empty");
    if (name.find_first_not_of(". ") == std::string_view::npos)
        return "\"" + std::string(name) + "\" names no new folder";
    if (name.find_first_of("/\\") != std::string_view::npos)
        return "it may not contain \"/\" or \"\\\"";
    if (name.size() > kMaxAssetNameBytes)
        return "it is longer than " + std::to_string(kMaxAssetNameBytes) + " bytes";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "it may not contain control characters";
    }
    return std::nullopt;
}

// The answer to a clone that failed once the request was accepted, after its cause went to the
// daemon's output as one line (a server's error list spans lines, and its control characters are
// not for the terminal). The page gets the one fixed text whatever the cause: telling "already
// cloned" from "not found" or "signed out" would let any page learn which assets the user has
// and whether they are signed in.
ActionAnswer reportFailedClone(const std::string& name, const cornice::Error& error) {
    std::string cause = error.message();
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
    for (char& c : cause) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    PrintError(cornice::Error("clone of '" + name + "' for a web page failed: " + cause));
    return {500, "message", "Internal Server Error"};
}

}  // namespace

ActionAnswer RunCloneAction(const CloneAsset& request, const ActionsServerHooks& hooks) {
    // The name becomes a folder: one that could leave the assets folder, name it itself or is
    // no usable folder name is refused before anything is asked or created.
    if (std::optional<std::string> problem = assetNameProblem(request.Name)) {
        return {400, "message", "invalid asset name: " + *problem};
    }

    const std::string serverURL = services::cubbo::ServerBaseURL(request.ServerURL);

    // Nothing, not even the token, goes to a server the user has not trusted.
    if (!hooks.isTrustedServer(serverURL)) {
        return {403, "message",
                "server '" + serverURL +
                    "' is not trusted; to clone from it, add its URL as a line to the file "
                    "\"trusted_servers\" in the configuration folder ~/.ferrovale"};
    }

    cornice::Result<ActionsServerHooks::Cloner> cloner = hooks.startCubboService(serverURL);
    if (!cloner) return reportFailedClone(request.Name, cloner.error());

    cornice::Result<std::string> assetsDir = hooks.localAssetsDir();
    if (!assetsDir) return reportFailedClone(request.Name, assetsDir.error());

    // A failed clone removes the folder it made (services/repository/clone.h).
    const std::string root = *assetsDir + "/" + request.Name;
    if (cornice::Result<void> cloned = (*cloner)(root, request.Name); !cloned) {
        return reportFailedClone(request.Name, cloned.error());
    }

    // The clone happened: a desktop that cannot open the folder does not undo it.
    if (cornice::Result<void> opened = hooks.openURL(cornice::FileURL(root)); !opened) {
        PrintError(opened.error());
    }
    return {};
}

ActionsServer::ActionsServer(ActionsServerHooks hooks)
    : hooks_(std::move(hooks)),
      server_(std::make_unique<cornice::httpserver::GuardedServer>(serverLimits())) {
    server_->SetRefusal(jsonRefusal);
    installHandlers();
}

ActionsServer::~ActionsServer() {
    Stop();
}

cornice::Result<int> ActionsServer::Bind(const std::string& host, int port) {
    cornice::Result<int> bound = server_->Bind(host, port);
    if (bound) port_ = *bound;
    return bound;
}

cornice::Result<void> ActionsServer::Serve() {
    return server_->Serve();
}

void ActionsServer::Stop() {
    server_->Stop();
}

void ActionsServer::installHandlers() {
    httplib::Server& server = server_->Routes();

    // The CORS step runs before routing, for every request.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Vary", "Origin");
        const bool hasOrigin = req.has_header("Origin");
        if (hasOrigin) res.set_header("Access-Control-Allow-Origin", "*");

        if (!hostIsOurs(req, port_)) {
            writeError(req, res, 403, "Forbidden: unexpected Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;

        // A preflight never reaches the action.
        if (req.path == kClonePath) res.set_header("Allow", kRouteMethods);
        if (hasOrigin) {
            res.set_header("Vary", "Access-Control-Request-Method");
            res.set_header("Vary", "Access-Control-Request-Headers");
            res.set_header("Access-Control-Allow-Methods", kCorsAllowedMethods);
            if (req.has_header("Access-Control-Request-Headers")) {
                res.set_header("Access-Control-Allow-Headers",
                               req.get_header_value("Access-Control-Request-Headers"));
            }
        }
        res.status = 204;
        return httplib::Server::HandlerResponse::Handled;
    });

    // The guard has read the body already; the route binds it as it is, whatever its type.
    server.Post(kClonePath, [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& /*bodyAlreadyRead*/) {
        const std::string query = rawQuery(req);
        const BindInput input{announcedLength(req), req.get_header_value("Content-Type"),
                              cornice::httpserver::RequestBody(req), query};
        const std::variant<CloneAsset, HttpFailure> bound = BindCloneAsset(input);
        if (const auto* failure = std::get_if<HttpFailure>(&bound)) {
            writeError(req, res, failure->status, failure->message);
            return;
        }
        const ActionAnswer answer = RunCloneAction(std::get<CloneAsset>(bound), hooks_);
        writeAnswer(req, res, answer.status, answer.key, answer.message);
    });

    const auto methodNotAllowed = [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Allow", kRouteMethods);
        writeError(req, res, 405, "Method Not Allowed");
    };
    server.Get(kClonePath, methodNotAllowed);  // HEAD too, without the body
    server.Put(kClonePath, methodNotAllowed);
    server.Patch(kClonePath, methodNotAllowed);
    server.Delete(kClonePath, methodNotAllowed);

    // A failure inside a handler is answered like any other internal error: its text, which
    // may hold anything, never reaches the client.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr /*ep*/) {
            res.headers.erase("Allow");
            writeError(req, res, 500, "Internal Server Error");
        });

    // Every other path: 404 with the JSON error answer.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 404) {
                writeError(req, res, 404, "Not Found");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
}

void runActionsServer(ActionsServerHooks hooks) {
    ActionsServer server(std::move(hooks));
    cornice::Result<int> bound = server.Bind(kActionsServerHost, kActionsServerPort);
    if (!bound) {
        std::cout << bound.error().message() << "\n" << std::flush;
        return;
    }
    if (cornice::Result<void> served = server.Serve(); !served) {
        std::cout << served.error().message() << "\n" << std::flush;
    }
}

}  // namespace cubbo_daemon
