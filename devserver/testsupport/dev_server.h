#pragma once

// Test support: runs the reference Cubbo server (devserver/server.mjs, Node.js) on a free
// loopback port for integration tests, and the helpers those tests commonly need.
//
//     auto server = cubbo::testsupport::DevServer::Start();
//     std::string revision = server->Seed("Chair", folder);
//     cubbo::testsupport::ScopedHome home(server->TokenJson());
//     ... point the code under test at server->url() ...
//
// Failures to start or to run a tool throw std::runtime_error holding the tool's output, so a
// test that cannot get its server fails with the reason.
//
// Windows test programs run under Wine, which can start a Linux program but neither wait for it
// nor stop it: there the reference servers are started by devserver/testing/launcher.mjs,
// running natively at the address in CUBBO_DEVSERVER_LAUNCHER (scripts/test --windows starts
// it), and paths cross between the two systems through Wine's drive mapping.

#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "devserver/testsupport/scoped_env.h"

namespace cubbo::testsupport {

struct DevServerOptions {
    bool open = false;         // --open (no auth on /query)
    bool approvePage = false;  // --approve-page
    bool rejectBasic = false;  // --reject-basic
    int tokenTtlSeconds = 0;   // --token-ttl when > 0
    std::string seed;          // --seed NAME when not empty
    std::string stateDir;      // reuse a state folder (restart tests); empty = fresh temp folder
    std::vector<std::string> extraArgs;
};

class DevServer {
  public:
    // Starts `node <repo>/devserver/server.mjs --port 0 --state DIR ...`, waits (up to 30 s) for
    // its "listening on" line and returns the running server. Throws std::runtime_error with the
    // server's output when it cannot start.
    static std::unique_ptr<DevServer> Start(const DevServerOptions& options = {});

    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;
    // Stops the process (SIGTERM, then SIGKILL) and removes the folders it created.
    ~DevServer();

    const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
    const std::string& stateDir() const { return stateDir_; }
    int port() const { return port_; }
    // Everything the server printed so far (standard output and error).
    std::string Output() const;

    void Stop();     // stops the process, keeps the state folder
    void Restart();  // starts again on the same port with the same state folder

    // Runs devserver/token.mjs and returns one token record in its JSON form (one line, no line
    // end). A negative lifetime gives a record whose access token has expired already.
    std::string TokenJson(int expiresInSeconds = 3600) const;

    // Runs devserver/seed.mjs: adds a revision holding every regular file under fromDir to the
    // asset `title` (created when missing) and returns the new revision's id. deps are asset
    // titles; artifacts are "PATH=FILE" pairs that become files of a finished job.
    std::string Seed(const std::string& title, const std::string& fromDir,
                     const std::string& message = "", const std::vector<std::string>& deps = {},
                     const std::vector<std::string>& artifacts = {}) const;

  private:
    explicit DevServer(DevServerOptions options);
#ifndef _WIN32
    void Launch(int port);
#endif

    DevServerOptions options_;
    std::string runDir_;  // our own temp folder: the server's log, and the state when fresh
    std::string stateDir_;
    std::string logPath_;
    std::string url_;
    int port_ = 0;
#ifdef _WIN32
    std::string launcherId_;  // the launcher's name for this server (dev_server_wine.cpp)
#else
    pid_t pid_ = -1;
#endif
};

// The repository's root: the CUBBO_SOURCE_DIR environment variable, else the source folder
// this library was built from.
std::string RepoRoot();

// A new empty folder /tmp/<prefix>XXXXXX (in the user's temporary folder on Windows).
std::string MakeTempDir(const std::string& prefix);

// Removes a folder and everything in it; quiet when it does not exist.
void RemoveAll(const std::string& path);

// Points the home folder (HOME; USERPROFILE on Windows) at a fresh temporary folder for the
// life of the object (restoring it afterwards) and, when tokenJson is not empty, writes it to
// .ferrovale/token there, readable by its owner only.
class ScopedHome {
  public:
    explicit ScopedHome(const std::string& tokenJson = "");
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    ScopedEnv env_;
};

namespace detail {
// The server's options for options, less --port, --state and --exit-with-parent.
std::vector<std::string> ServerArguments(const DevServerOptions& options);
// The options of seed.mjs.
std::vector<std::string> SeedArguments(const std::string& url, const std::string& title,
                                       const std::string& fromDir, const std::string& message,
                                       const std::vector<std::string>& deps,
                                       const std::vector<std::string>& artifacts);
}  // namespace detail

}  // namespace cubbo::testsupport
