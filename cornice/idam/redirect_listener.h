#pragma once

// The short-lived loopback HTTP listener of the interactive sign-in: the identity service
// redirects the browser to it with the authorisation code, and it hands that code over to the
// waiting sign-in.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cornice/core/result.h"

namespace httplib {
class Server;
}

namespace cornice::idam {

// Room for exactly one authorisation code, passed from a listener task to the sign-in.
// Putting never waits: when the room is taken, a later code is dropped. The listener can also
// end the wait with an error when it stops serving on its own.
class CodeHandOver {
  public:
    // False when a code (or a failure) is already there; the code is then dropped.
    bool TryPut(std::string code);
    // Ends the wait with err unless a code is already there.
    void Fail(Error err);
    // Blocks until a code or a failure is there and takes it.
    Result<std::string> Wait();

  private:
    std::mutex mtx_;
    std::condition_variable ready_;
    std::optional<Result<std::string>> slot_;
};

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

// The text every request that hands over nothing gets.
inline constexpr const char* kClosingText = "You can now safely close this tab.";

// Handles one request to the redirect listener: a non-empty "code" whose "state" equals
// `state` byte for byte is handed over and answered with a 303 to the request's directory
// (so the code leaves the browser's address bar); anything else gets the closing text.
CallbackAnswer HandleCallback(const CallbackRequest& request, const std::string& state,
                              CodeHandOver& handOver);

// The first value of key in a form-encoded query, decoded; empty when absent.
std::string FirstQueryValue(const std::string& rawQuery, const std::string& key);

// The Location of the 303: the path cut after its last "/", "." and ".." resolved, a trailing
// "/" kept; bytes that may not stand in a header value are %-escaped.
std::string RedirectLocation(const std::string& path);

// The listener itself: loopback only (127.0.0.1 and, where the system has it, [::1]), every
// request of any method and path going to HandleCallback.
class RedirectListener {
  public:
    RedirectListener(std::string state, CodeHandOver& handOver);
    ~RedirectListener();
    RedirectListener(const RedirectListener&) = delete;
    RedirectListener& operator=(const RedirectListener&) = delete;

    // Opens the port on every loopback address and starts serving on background tasks.
    // When a port cannot be opened nothing keeps listening and the error is returned (it is
    // also logged, as the listener task's failure).
    Result<void> Start(int port);

    // Graceful shutdown: stops accepting, lets requests in progress finish, and returns when
    // every serving task has ended. Idle keep-alive connections are dropped within a second.
    // Safe to call more than once.
    Result<void> Shutdown();

  private:
    // One loopback address: its server and the task running its serving loop.
    struct serving {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void serve(serving* task, std::string address);

    std::string state_;
    CodeHandOver& handOver_;
    std::vector<std::unique_ptr<serving>> tasks_;
    std::mutex mtx_;
    bool stopping_ = false;
};

}  // namespace cornice::idam
