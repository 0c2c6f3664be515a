#pragma once

// The local actions server: a loopback HTTP API through which a web page in the user's browser
// asks the daemon to clone an asset into the assets folder and open it.

#include <functional>
#include <memory>
#include <string>

#include "cmds/cubbo-daemon/clone_asset_binding.h"
#include "cornice/core/result.h"

namespace cornice::httpserver {
class GuardedServer;
}

namespace cubbo_daemon {

inline constexpr const char* kActionsServerHost = "127.0.0.1";
inline constexpr int kActionsServerPort = 17236;

// How the clone action reaches the rest of the daemon. The daemon wires the real operations;
// tests may wire the same ones against a reference server and a recording opener.
struct ActionsServerHooks {
    // Clones the asset titled `title` into the new folder `root`, through the service that
    // startCubboService built.
    using Cloner =
        std::function<cornice::Result<void>(const std::string& root, const std::string& title)>;

    // Whether the user's token may be sent to this server (see trusted_servers.h).
    std::function<bool(const std::string& serverURL)> isTrustedServer;
    // Reads the stored token and builds the service client for the server.
    std::function<cornice::Result<Cloner>(const std::string& serverURL)> startCubboService;
    // The assets folder, created when missing.
    std::function<cornice::Result<std::string>()> localAssetsDir;
    // Hands a URL to the desktop and waits for the handing-over.
    std::function<cornice::Result<void>(const std::string& url)> openURL;
};

// The outcome of one clone action: the answer's status and its one JSON member.
struct ActionAnswer {
    int status = 200;
    std::string key = "Message";
    std::string message = "success";
};

// Runs the clone action for a bound request.
ActionAnswer RunCloneAction(const CloneAsset& request, const ActionsServerHooks& hooks);

class ActionsServer {
  public:
    explicit ActionsServer(ActionsServerHooks hooks);
    ~ActionsServer();
    ActionsServer(const ActionsServer&) = delete;
    ActionsServer& operator=(const ActionsServer&) = delete;

    // Opens the listener on host:port (port 0 picks a free one) and returns the port.
    cornice::Result<int> Bind(const std::string& host, int port);
    // Serves until Stop() or a failure of the listener.
    cornice::Result<void> Serve();
    void Stop();

  private:
    void installHandlers();

    ActionsServerHooks hooks_;
    std::unique_ptr<cornice::httpserver::GuardedServer> server_;
    int port_ = 0;
};

// Serves on 127.0.0.1:17236 until serving fails; prints the failure and returns.
void runActionsServer(ActionsServerHooks hooks);

}  // namespace cubbo_daemon
