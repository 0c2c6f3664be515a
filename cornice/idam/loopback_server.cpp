/*
 * Runs one HTTP server per loopback address and passes the requests to the sign-in's handle hook.
 * Start binds each address and gives it a thread running serve; answer turns the request into a
 * CallbackRequest and the hook's CallbackAnswer into the response. Shutdown, also run by the
 * destructor, sets the stopping flag under the mutex before it stops the servers, and serve reads
 * the flag to tell an ordered end from a loop that broke off. Start and Shutdown share the task
 * list without a lock, so the two must not overlap.
 */
#include "cornice/idam/loopback_server.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cornice/httpserver/guarded_server.h"
#include "cornice/platform/listener_socket.h"

namespace cornice::idam {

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

void answer(const httplib::Request& req, httplib::Response& res, const LoopbackServerHooks& hooks) {
    CallbackRequest request{req.method, req.path, ""};
    // req.path comes decoded and without its query, so the query is cut from the target as
    // received, still escaped.
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) request.rawQuery = req.target.substr(q + 1);

    CallbackAnswer a = hooks.handle(request);
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.body.empty()) return;
    if (a.status != 200) {
        res.set_content(a.body, a.contentType.c_str());
        return;
    }
    // The provider runs after this function has returned, so it must own the body. Unlike
    // set_content, it sees a failed write and can log it. hooks is the server's own member and
    // outlives the serving threads.
    auto body = std::make_shared<std::string>(std::move(a.body));
    res.set_content_provider(
        body->size(), a.contentType.c_str(),
        [body, &hooks](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!sink.write(body->data() + offset, length)) {
                hooks.logError("idam: could not write http response",
                               Error("write: connection closed by the browser"));
                return false;
            }
            return true;
        });
}

class GuardedLoopbackServer final : public LoopbackServer {
  public:
    explicit GuardedLoopbackServer(LoopbackServerHooks hooks) : hooks_(std::move(hooks)) {}
    ~GuardedLoopbackServer() override { Shutdown(); }

    Result<void> Start(int port) override;
    void Shutdown() override;

  private:
    // One loopback address: its server and the task running its serving loop.
    struct serving {
        std::unique_ptr<httpserver::GuardedServer> server;
        std::thread thread;
    };
    void serve(serving* task, std::string address);

    const LoopbackServerHooks hooks_;
    // Each task is held by pointer, since its thread keeps that address while the vector may grow.
    std::vector<std::unique_ptr<serving>> tasks_;
    std::mutex mtx_;
    bool stopping_ = false;
};

Result<void> GuardedLoopbackServer::Start(int port) {
    std::vector<std::string> addresses = {"127.0.0.1"};
    if (platform::IPv6LoopbackAvailable()) addresses.push_back("::1");

    for (const std::string& address : addresses) {
        auto server = std::make_unique<httpserver::GuardedServer>(listenerLimits());
        httplib::Server& routes = server->Routes();
        // Every method and every path (a path may hold a decoded line break, hence [\s\S]).
        const std::string everything = R"([\s\S]*)";
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, hooks_);
        };
        // cpp-httplib sends HEAD requests to the GET handlers as well.
        routes.Get(everything, handler);
        routes.Post(everything, handler);
        routes.Put(everything, handler);
        routes.Patch(everything, handler);
        routes.Delete(everything, handler);
        routes.Options(everything, handler);

        // Binding comes before the address gets its thread, so a port in use is an error returned
        // from Start; Shutdown then ends an address already being served.
        if (auto bound = server->Bind(address, port); !bound) {
            hooks_.logError("idam: could not startup local http server", bound.error());
            Shutdown();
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

void GuardedLoopbackServer::serve(serving* task, std::string address) {
    Result<void> served = task->server->Serve();
    // Held through both hooks, so neither may call Shutdown, which takes the same mutex and joins
    // this thread.
    std::lock_guard<std::mutex> lock(mtx_);
    if (stopping_) return;
    Error e = served ? Error("http: server on " + address + " stopped serving")
                     : Error::Wrap("http: server on " + address + ": ", served.error());
    hooks_.logError("idam: could not startup local http server", e);
    hooks_.stopped(e);
}

void GuardedLoopbackServer::Shutdown() {
    {
        // Released before the joins below: a serve that is ending needs the mutex, and holding it
        // would block both for good.
        std::lock_guard<std::mutex> lock(mtx_);
        stopping_ = true;
    }
    // Stop() also reaches a server whose loop has not begun yet: it returns at once then.
    for (auto& task : tasks_) task->server->Stop();
    for (auto& task : tasks_) task->thread.join();
    tasks_.clear();
}

}  // namespace

Result<std::unique_ptr<LoopbackServer>> NewLoopbackServer(LoopbackServerHooks hooks) {
    return std::unique_ptr<LoopbackServer>(std::make_unique<GuardedLoopbackServer>(std::move(hooks)));
}

}  // namespace cornice::idam
