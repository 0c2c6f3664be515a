#pragma once

// A loopback HTTP server that stays responsive under hostile clients: cpp-httplib's routing and
// answers, behind a guard of our own that accepts the connections and reads every request
// before a worker sees it.
//
// cpp-httplib alone reads each request on one of a fixed number of workers, with a time limit
// per read call but none per request, and no bound on the number of header lines or on bodies
// sent to paths without a handler: a few clients that send one byte every few seconds hold
// every worker, and one request can fill the memory. Here one thread waits for all connections
// at once and reads each request within the limits below, so that a slow client costs one
// socket and a small buffer; only complete requests reach the workers, which then never wait
// for the network while reading. A request that breaks a limit is answered at once (400, 408,
// 413, 414, 431 or 501) without reading the rest, and its connection is closed.
//
//     GuardedServer server(limits);
//     server.Routes().Get("/", handler);      // routes, pre-routing handler, error handler ...
//     auto port = server.Bind("127.0.0.1", 0);
//     std::thread t([&] { (void)server.Serve(); });
//     ...
//     server.Stop();
//     t.join();

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "cornice/httpserver/request_scanner.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace cornice::httpserver {

struct ServerLimits {
    RequestLimits request;
    // From the first byte of a request until its last one.
    std::chrono::milliseconds requestTime{10000};
    // A connection waiting for its (next) request.
    std::chrono::milliseconds idleTime{5000};
    // Writing one answer.
    std::chrono::milliseconds writeTime{10000};
    // Connections being read at once; a new one beyond this closes the longest-waiting one.
    std::size_t maxWaitingConnections = 256;
    // Requests handled at once.
    std::size_t workers = 8;
    std::size_t maxRequestsPerConnection = 100;
};

// The answer to a request refused by the guard, besides its status line, Content-Length and
// "Connection: close": extra header lines ("Name: value\r\n" each), the content type and body.
struct Refusal {
    std::string headerLines;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

class GuardedServer {
  public:
    explicit GuardedServer(ServerLimits limits = {});
    ~GuardedServer();
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Where routes and handlers are registered. Its own listen and bind calls must not be
    // used: they would bypass the guard.
    httplib::Server& Routes();

    // How refused requests are answered (default: the reason phrase as plain text).
    void SetRefusal(std::function<Refusal(int status)> refusal);

    // Opens a listening socket on host (a numeric IPv4 or IPv6 address) and port (0: a free
    // one) and returns the port. The port is never shared: another listener on it, even one
    // that allows port sharing, makes this fail ("listen tcp HOST:PORT: bind: ...").
    Result<int> Bind(const std::string& host, int port);

    // Serves until Stop(); returns once the requests in progress have been answered.
    Result<void> Serve();

    // Ends Serve() (or makes a later Serve() return at once): stops accepting, closes the
    // connections that wait, and lets the requests in progress finish. Any thread; idempotent.
    void Stop();

  private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// The reason phrase of the statuses the guard answers with ("Payload Too Large").
const char* ReasonPhrase(int status);

// The body of the request a handler of a GuardedServer is handling, as the guard read it
// (chunked framing removed). A handler registered with a content reader can use it instead of
// calling the reader. Outside such a handler: req.body.
std::string_view RequestBody(const httplib::Request& req);

}  // namespace cornice::httpserver
