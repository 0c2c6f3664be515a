#include "cmds/cubbo-daemon/actions_server.h"

#include <httplib.h>

#include <iostream>
#include <string_view>

#include "cmds/cubbo-daemon/json_answer.h"
#include "services/cubbo/server_url.h"

namespace cubbo_daemon {
namespace {

constexpr const char* kClonePath = "/clone_asset";
constexpr const char* kRouteMethods = "OPTIONS, POST";
constexpr const char* kCorsAllowedMethods = "GET,HEAD,PUT,PATCH,POST,DELETE";
constexpr const char* kJsonContentType = "application/json; charset=UTF-8";
// Bodies larger than this are refused: the action needs two short strings.
constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
// Connections are served by a pool; a long clone occupies one worker, others keep answering.
constexpr std::size_t kWorkerThreads = 32;

void writeAnswer(const httplib::Request& req, httplib::Response& res, int status,
                 std::string_view key, std::string_view message) {
    res.status = status;
    res.set_content(JsonObjectAnswer(key, message, req.has_param("pretty")), kJsonContentType);
}

void writeError(const httplib::Request& req, httplib::Response& res, int status,
                std::string_view message) {
    writeAnswer(req, res, status, "message", message);
}

bool hasBody(const httplib::Request& req) {
    const std::string length = req.get_header_value("Content-Length");
    return (!length.empty() && length != "0") || req.has_header("Transfer-Encoding");
}

// A page on another site can reach a loopback port through a name of its own that resolves to
// 127.0.0.1 (DNS rebinding); such requests carry that name in Host. Only our own names pass.
bool hostIsOurs(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// Reads the whole body (bounded); false when it is too large or the connection failed.
bool readBody(const httplib::ContentReader& reader, std::string& body) {
    bool tooLarge = false;
    const bool ok = reader([&](const char* data, std::size_t length) {
        if (body.size() + length > kMaxBodyBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    return ok && !tooLarge;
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

}  // namespace

ActionAnswer RunCloneAction(const CloneAsset& request, const ActionsServerHooks& hooks) {
    const ActionAnswer internalError{500, "message", "Internal Server Error"};

    const std::string serverURL = services::cubbo::ServerBaseURL(request.ServerURL);

    // Nothing, not even the token, goes to a server the user has not trusted.
    if (!hooks.isTrustedServer(serverURL)) {
        return {403, "message",
                "server '" + serverURL +
                    "' is not trusted; to clone from it, add its URL as a line to the file "
                    "\"trusted_servers\" in the configuration folder ~/.ferrovale"};
    }

    cornice::Result<ActionsServerHooks::Cloner> cloner = hooks.startCubboService(serverURL);
    if (!cloner) return internalError;

    cornice::Result<std::string> assetsDir = hooks.localAssetsDir();
    if (!assetsDir) return internalError;

    const std::string& name = request.Name;
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        return {400, "message",
                "invalid asset name '" + name + "': it must be a plain folder name"};
    }

    const std::string root = *assetsDir + "/" + name;
    if (cornice::Result<void> cloned = (*cloner)(root, name); !cloned) return internalError;

    // The clone happened: a desktop that cannot open the folder does not undo it.
    if (cornice::Result<void> opened = hooks.openURL("file://" + root); !opened) {
        std::cout << opened.error().message() << "\n" << std::flush;
    }
    return {};
}

ActionsServer::ActionsServer(ActionsServerHooks hooks)
    : hooks_(std::move(hooks)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Answers are written in pieces; without this each waits for the client's delayed ACK.
    server_->set_tcp_nodelay(true);
    installHandlers();
}

ActionsServer::~ActionsServer() {
    Stop();
}

cornice::Result<int> ActionsServer::Bind(const std::string& host, int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ < 0) return cornice::Error("listen tcp " + host + ": cannot open a port");
    } else {
        if (!server_->bind_to_port(host, port)) {
            return cornice::Error("listen tcp " + host + ":" + std::to_string(port) +
                                  ": bind: address already in use or not available");
        }
        port_ = port;
    }
    return port_;
}

cornice::Result<void> ActionsServer::Serve() {
    if (!server_->listen_after_bind()) return cornice::Error("actions server: serving failed");
    return cornice::Ok();
}

void ActionsServer::Stop() {
    if (server_) server_->stop();
}

void ActionsServer::installHandlers() {
    httplib::Server& server = *server_;

    // The CORS step runs before routing, for every request.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Vary", "Origin");
        const bool hasOrigin = req.has_header("Origin");
        if (hasOrigin) res.set_header("Access-Control-Allow-Origin", "*");

        if (!hostIsOurs(req, port_)) {
            if (hasBody(req)) res.set_header("Connection", "close");
            writeError(req, res, 403, "Forbidden: unexpected Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;

        // A preflight never reaches the action; its body (if any) is not read.
        if (hasBody(req)) res.set_header("Connection", "close");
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

    server.Post(kClonePath, [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        std::string body;
        if (!readBody(reader, body)) {
            res.set_header("Connection", "close");
            writeError(req, res, 400, "http: request body too large or not readable");
            return;
        }
        const std::string query = rawQuery(req);
        const BindInput input{announcedLength(req), req.get_header_value("Content-Type"), body,
                              query};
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
    const auto methodNotAllowedWithBody = [methodNotAllowed](const httplib::Request& req,
                                                             httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
        std::string discarded;
        if (!readBody(reader, discarded)) res.set_header("Connection", "close");
        methodNotAllowed(req, res);
    };
    server.Get(kClonePath, methodNotAllowed);  // HEAD too, without the body
    server.Put(kClonePath, methodNotAllowedWithBody);
    server.Patch(kClonePath, methodNotAllowedWithBody);
    server.Delete(kClonePath, methodNotAllowedWithBody);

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
