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

#include "cornice/core/result.h"
#include "cornice/idam/loopback_server.h"

namespace cornice::idam {

// Room for exactly one authorisation code, passed from a listener task to the sign-in.
// Putting never waits: when the room is taken, a later code is dropped. The listener can also
// end the wait with an error: when it stops serving on its own, or when the identity service
// sends the browser back with an error instead of a code.
class CodeHandOver {
  public:
    // False when a code (or a failure) is already there; the code is then dropped.
    bool TryPut(std::string code);
    // Ends the wait with err unless a code (or a failure) is already there; false then.
    bool Fail(Error err);
    // Blocks until a code or a failure is there and takes it.
    Result<std::string> Wait();

  private:
    std::mutex mtx_;
    std::condition_variable ready_;
    std::optional<Result<std::string>> slot_;
};

// The text every request that hands over nothing gets.
inline constexpr const char* kClosingText = "You can now safely close this tab.";

// What a second visit of the start page gets, and the sign-in's error then.
inline constexpr const char* kStartReusedText =
    "This sign-in link was opened before, perhaps by another program, so signing in was "
    "stopped. Start signing in again.";
inline constexpr const char* kStartReusedError =
    "idam: the sign-in link was opened a second time, perhaps by another program; signing in "
    "was stopped";

// What the identity service's error redirect ("error", "error_description") ends the sign-in
// with, and what the browser is shown then; the cause follows each prefix, e.g.
// "access_denied (The user denied access)".
inline constexpr const char* kSignInRefusedError = "idam: the sign-in was refused: ";
inline constexpr const char* kSignInRefusedNextStep = "; start signing in again to retry";
inline constexpr const char* kSignInRefusedText = "Signing in failed, it was refused: ";
inline constexpr const char* kSignInRefusedTextEnd =
    ". You can close this tab and start signing in again.";

// The one-time start page of a sign-in. The browser is handed its URL, not the authorisation
// URL: command lines can be read by every local user, and the authorisation URL (with its state)
// would let one of them finish the sign-in with a code of their own account. The first visit is
// sent on to the authorisation page; a second one means someone else has the link too, and
// ends the sign-in.
struct SignInStart {
    std::string path;     // "/start/<random key>"
    std::string authURL;  // where the first visit is sent
    std::atomic<bool> visited{false};
};

// Handles one request to the redirect listener:
//   - the start page: the first visit is answered with a 303 to the authorisation URL, a later
//     one ends the sign-in (handOver fails with kStartReusedError) and gets kStartReusedText;
//   - a non-empty "code" whose "state" equals `state` byte for byte, once the start page has
//     been visited, is handed over and answered with a 303 to the request's directory (so the
//     code leaves the browser's address bar);
//   - otherwise a non-empty "error" with that same state ends the sign-in (handOver fails with
//     kSignInRefusedError, the error code, its description in parentheses when there is one,
//     and kSignInRefusedNextStep) and gets the same cause between kSignInRefusedText and
//     kSignInRefusedTextEnd. Both are text from elsewhere: shown without control characters
//     and cut short. When something was handed over already, the closing text instead;
//   - anything else gets the closing text: an error without our state may come from any page
//     the browser has open, and the real answer is still to come.
CallbackAnswer HandleCallback(const CallbackRequest& request, const std::string& state,
                              SignInStart& start, CodeHandOver& handOver);

// The first value of key in a form-encoded query, decoded; empty when absent.
std::string FirstQueryValue(const std::string& rawQuery, const std::string& key);

// The Location of the 303: the path cut after its last "/", "." and ".." resolved, a trailing
// "/" kept; bytes that may not stand in a header value are %-escaped.
std::string RedirectLocation(const std::string& path);

// The listener itself: HandleCallback behind the loopback server that newServer makes.
class RedirectListener {
  public:
    RedirectListener(std::string state, SignInStart& start, CodeHandOver& handOver,
                     NewLoopbackServerFunc newServer);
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
    std::string state_;
    SignInStart& start_;
    CodeHandOver& handOver_;
    NewLoopbackServerFunc newServer_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace cornice::idam
