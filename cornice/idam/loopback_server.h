#pragma once

// The HTTP side of the sign-in's redirect listener: serves every request of any method and path
// on one port of the loopback addresses, each answered by a function of the sign-in.
//
// It is kept apart from the sign-in itself because it brings cpp-httplib and, behind it, the TLS
// libraries, whose loading and set-up cost more than starting the rest of the `cubbo` tool: the
// daemon links it (NewLoopbackServer), the tool loads it from a module of its own only when the
// user signs in. The interface therefore holds only standard types and this project's Result.

#include <functional>
#include <memory>
#include <string>

#include "cornice/core/result.h"

namespace cornice::idam {

// What the callback handler sees of a request: method, path (percent-decoded) and the raw
// query string (without the "?").
struct CallbackRequest {
    std::string method;
    std::string path;
    std::string rawQuery;
};

// What it answers. `location` is set for the 303; `body` and `contentType` for both kinds.
struct CallbackAnswer {
    int status = 200;
    std::string location;
    std::string contentType;
    std::string body;
};

// How the server reaches the sign-in. Each function may be called from several serving tasks
// at once.
struct LoopbackServerHooks {
    // Answers one request.
    std::function<CallbackAnswer(const CallbackRequest&)> handle;
    // Records a failure of the server ("idam: could not ...") in the program's log.
    std::function<void(const std::string& message, const Error& error)> logError;
    // A serving loop ended on its own (not through Shutdown): nothing more will arrive.
    std::function<void(const Error& error)> stopped;
};

class LoopbackServer {
  public:
    virtual ~LoopbackServer() = default;

    // Opens the port on every loopback address (127.0.0.1 and, where the system has it, [::1])
    // and starts serving on background tasks. When a port cannot be opened nothing keeps
    // listening and the error is returned (it is also logged).
    virtual Result<void> Start(int port) = 0;

    // Graceful shutdown: stops accepting, lets requests in progress finish, and returns when
    // every serving task has ended. Safe to call more than once.
    virtual void Shutdown() = 0;
};

// Makes the server; nothing listens before Start.
using NewLoopbackServerFunc =
    std::function<Result<std::unique_ptr<LoopbackServer>>(LoopbackServerHooks hooks)>;

// The server on cpp-httplib behind cornice/httpserver's guard (library cornice_idam_server):
// slow or oversized requests cannot keep the browser's redirect waiting.
Result<std::unique_ptr<LoopbackServer>> NewLoopbackServer(LoopbackServerHooks hooks);

}  // namespace cornice::idam
