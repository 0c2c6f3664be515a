#pragma once

// The one HTTP client of the project (libcurl underneath). Every outgoing request goes
// through an HttpClient; authorising layers (tokens) wrap one and add a header per request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::http {

// Header lines in the order they are sent or were received. Names keep their spelling.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive look-up of the first header with that name.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

// Produces a streamed request body: writes up to `capacity` bytes into `buffer` and returns how
// many it wrote; 0 means the body is complete. An error aborts the exchange.
using BodyProducer = std::function<Result<std::size_t>(char* buffer, std::size_t capacity)>;

// Receives a streamed answer body chunk by chunk. An error aborts the exchange (a way to cancel).
using BodySink = std::function<Result<void>(std::string_view chunk)>;

struct Response;

// Tag of the transport error raised when no connection to the server could be made (its name
// did not resolve, or nothing accepted the connection): the server is down or the URL is wrong.
inline constexpr std::string_view kErrUnreachable = "http.unreachable";
// Tag of the transport error raised when an exchange stopped moving (Request::stallLimit).
inline constexpr std::string_view kErrStalled = "http.stalled";

// The stall limit of every request that does not choose its own.
inline constexpr std::chrono::seconds kDefaultStallLimit{60};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body, either whole or produced while it is sent (length unknown, sent chunked).
    // Neither set: no body.
    std::optional<std::string> body;
    BodyProducer bodyProducer;

    bool followRedirects = false;
    std::chrono::milliseconds timeout{0};  // whole exchange; 0 = no limit
    // An exchange that moves no byte in either direction for this long (waiting for the answer
    // included) fails with kErrStalled: a server that hangs cannot hold the caller for ever,
    // while a big transfer that keeps moving may take as long as it needs. Unset:
    // kDefaultStallLimit; 0: no limit.
    std::optional<std::chrono::seconds> stallLimit;
    // Called again and again while the exchange runs, also while nothing arrives (at least
    // about once a second); an error aborts the exchange with that error. The way to cancel an
    // exchange that may be waiting on a silent server.
    std::function<Result<void>()> poll;

    // How the answer body is read. When `sink` is set and `streamIf` (if set) accepts the
    // answer's head (status and headers), the body goes to the sink and Response::body stays
    // empty; otherwise the body is read whole into Response::body, at most maxBodyBytes
    // (a longer body fails the request with an error).
    BodySink sink;
    std::function<bool(const Response& head)> streamIf;
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
};

struct Response {
    long status = 0;
    std::string statusText;  // code and reason as received, e.g. "404 Not Found"
    Headers headers;         // of the final answer when redirects were followed
    std::string body;
};

// The body's length an answer's head announced, when it is a plain decimal number (at most 18
// digits); nothing for a missing, empty or malformed Content-Length.
std::optional<std::uint64_t> ContentLengthOf(const Response& head);

// One exchange of a batch (HttpClient::DoConcurrently): the request, and what takes its outcome
// (the answer, or the transport error Do would have returned).
struct QueuedExchange {
    Request request;
    std::function<void(Result<Response>)> done;
};

// Hands out the exchanges of a batch one at a time; nothing once the batch has no more.
using ExchangeQueue = std::function<std::optional<QueuedExchange>()>;

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Sends the request and reads the answer. Any status is a successful exchange; errors are
    // transport failures (no connection, TLS, aborted by producer or sink, body too large).
    // Safe to call from several threads at once.
    virtual Result<Response> Do(const Request& request) = 0;

    // Runs the exchanges `next` hands out, up to `parallel` at once, until it hands out nothing
    // and every exchange has ended. All of it happens on the calling thread: `next` is asked
    // whenever an exchange may start, and each exchange's `done` is called as it ends (its
    // request's callbacks, too, run there). This default runs them one after the other.
    virtual void DoConcurrently(const ExchangeQueue& next, unsigned parallel);
};

// A libcurl client that keeps connections alive between requests (a pool of handles shared
// by the threads that use it) and verifies TLS against the system's certificates.
std::shared_ptr<HttpClient> NewCurlHttpClient();

// The process's default client: one shared libcurl client (and so one pool of kept-alive
// connections) for code that has no client of its own to use.
std::shared_ptr<HttpClient> DefaultHttpClient();

}  // namespace cornice::http
