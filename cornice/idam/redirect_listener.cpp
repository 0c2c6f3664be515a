#include "cornice/idam/redirect_listener.h"

#include <httplib.h>

#include <chrono>
#include <thread>
#include <utility>

#include "cornice/core/percent_encoding.h"
#include "cornice/httpserver/guarded_server.h"
#include "cornice/idam/form.h"
#include "cornice/log/logger.h"
#include "cornice/platform/listener_socket.h"

namespace cornice::idam {

// ---- hand-over ----

bool CodeHandOver::TryPut(std::string code) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (slot_) return false;
    slot_.emplace(std::move(code));
    ready_.notify_all();
    return true;
}

void CodeHandOver::Fail(Error err) {
    std::lock_guard<std::mutex> lock(mtx_);
    if (slot_) return;
    slot_.emplace(std::move(err));
    ready_.notify_all();
}

Result<std::string> CodeHandOver::Wait() {
    std::unique_lock<std::mutex> lock(mtx_);
    ready_.wait(lock, [this] { return slot_.has_value(); });
    Result<std::string> taken = std::move(*slot_);
    return taken;
}

// ---- callback handler ----

namespace {

// Lexical cleaning of a slash-separated path: repeated slashes collapsed, "." removed, ".."
// resolved against the element before it (never above the root of a rooted path).
std::string cleanPath(const std::string& p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "/";
        out += parts[i];
    }
    if (out.empty()) return ".";
    return out;
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string FirstQueryValue(const std::string& rawQuery, const std::string& key) {
    std::size_t start = 0;
    while (start <= rawQuery.size()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string::npos) end = rawQuery.size();
        std::string_view pair(rawQuery.data() + start, end - start);
        start = end + 1;
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        // A pair with a malformed escape is skipped; the other pairs still count.
        auto name = QueryUnescape(pair.substr(0, eq));
        auto value =
            QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) continue;
        if (*name == key) return *value;
    }
    return "";
}

std::string RedirectLocation(const std::string& path) {
    std::string dir = path.empty() ? "/" : path.substr(0, path.rfind('/') + 1);
    std::string cleaned = cleanPath(dir);
    if (!dir.empty() && dir.back() == '/' && cleaned.back() != '/') cleaned += "/";

    // The path arrives decoded; encode again what cannot stand in a Location header or would
    // change the meaning of the URL there.
    std::string out;
    for (unsigned char c : cleaned) {
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '?' || c == '#') {
            AppendPercentEscape(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

namespace {

// A 303 to location, with the usual short HTML body for a GET.
CallbackAnswer seeOther(const CallbackRequest& request, std::string location) {
    CallbackAnswer answer;
    answer.status = 303;
    answer.location = std::move(location);
    if (request.method == "GET" || request.method == "HEAD") {
        answer.contentType = "text/html; charset=utf-8";
        answer.body = "<a href=\"" + htmlEscape(answer.location) + "\">See Other</a>.\n\n";
    }
    return answer;
}

}  // namespace

CallbackAnswer HandleCallback(const CallbackRequest& request, const std::string& state,
                              SignInStart& start, CodeHandOver& handOver) {
    if (request.path == start.path) {
        if (!start.visited.exchange(true)) return seeOther(request, start.authURL);
        handOver.Fail(Error(kStartReusedError));
        return CallbackAnswer{410, "", "text/plain; charset=utf-8", kStartReusedText};
    }

    std::string code = FirstQueryValue(request.rawQuery, "code");
    std::string gotState = FirstQueryValue(request.rawQuery, "state");

    CallbackAnswer answer;
    // The state reaches nobody before the start page has sent the browser on with it.
    if (!code.empty() && gotState == state && start.visited) {
        // Only the first code counts; a later one is dropped rather than waited for, since the
        // shutdown waits for requests in progress.
        handOver.TryPut(std::move(code));
        return seeOther(request, RedirectLocation(request.path));
    }
    answer.status = 200;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = kClosingText;
    return answer;
}

// ---- listener ----

namespace {

// The browser's requests are small; a browser keeps a connection open for the closing page at
// most, so idle connections go soon and the listener shuts down without waiting for them.
httpserver::ServerLimits listenerLimits() {
    httpserver::ServerLimits limits;
    limits.request.maxBodyBytes = 4 * 1024;
    limits.idleTime = std::chrono::seconds(2);
    limits.maxWaitingConnections = 64;
    limits.workers = 4;
    return limits;
}

void answer(const httplib::Request& req, httplib::Response& res, const std::string& state,
            SignInStart& start, CodeHandOver& handOver) {
    CallbackRequest request{req.method, req.path, ""};
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) request.rawQuery = req.target.substr(q + 1);

    CallbackAnswer a = HandleCallback(request, state, start, handOver);
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.body.empty()) return;
    if (a.status != 200) {
        res.set_content(a.body, a.contentType.c_str());
        return;
    }
    auto body = std::make_shared<std::string>(std::move(a.body));
    res.set_content_provider(
        body->size(), a.contentType.c_str(),
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!sink.write(body->data() + offset, length)) {
                log::Error("idam: could not write http response",
                           {log::Err(Error("write: connection closed by the browser"))});
                return false;
            }
            return true;
        });
}

}  // namespace

RedirectListener::RedirectListener(std::string state, SignInStart& start, CodeHandOver& handOver)
    : state_(std::move(state)), start_(start), handOver_(handOver) {}

RedirectListener::~RedirectListener() {
    (void)Shutdown();
}

Result<void> RedirectListener::Start(int port) {
    std::vector<std::string> addresses = {"127.0.0.1"};
    if (platform::IPv6LoopbackAvailable()) addresses.push_back("::1");

    for (const std::string& address : addresses) {
        auto server = std::make_unique<httpserver::GuardedServer>(listenerLimits());
        httplib::Server& routes = server->Routes();
        // Every method and every path (a path may hold a decoded line break, hence [\s\S]).
        const std::string everything = R"([\s\S]*)";
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, state_, start_, handOver_);
        };
        routes.Get(everything, handler);
        routes.Post(everything, handler);
        routes.Put(everything, handler);
        routes.Patch(everything, handler);
        routes.Delete(everything, handler);
        routes.Options(everything, handler);

        if (auto bound = server->Bind(address, port); !bound) {
            log::Error("idam: could not startup local http server", {log::Err(bound.error())});
            (void)Shutdown();
            return bound.error();
        }
        auto task = std::make_unique<serving>();
        task->server = std::move(server);
        serving* raw = task.get();
        raw->thread = std::thread([this, raw, address] { serve(raw, address); });
        tasks_.push_back(std::move(task));
    }
    return Ok();
}

void RedirectListener::serve(serving* task, std::string address) {
    Result<void> served = task->server->Serve();
    std::lock_guard<std::mutex> lock(mtx_);
    if (stopping_) return;
    Error e = served ? Error("http: server on " + address + " stopped serving")
                     : Error::Wrap("http: server on " + address + ": ", served.error());
    log::Error("idam: could not startup local http server", {log::Err(e)});
    handOver_.Fail(e);
}

Result<void> RedirectListener::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mtx_);
        stopping_ = true;
    }
    // Stop() also reaches a server whose loop has not begun yet: it returns at once then.
    for (auto& task : tasks_) task->server->Stop();
    for (auto& task : tasks_) task->thread.join();
    tasks_.clear();
    return Ok();
}

}  // namespace cornice::idam
