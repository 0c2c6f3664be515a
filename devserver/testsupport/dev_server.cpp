// The reference server started as a child process (POSIX); dev_server_wine.cpp for Windows.

#ifndef _WIN32

#include "devserver/testsupport/dev_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace cubbo::testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The timeout message in Launch spells out 30 s, so change both together.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kToolTimeout = std::chrono::seconds(120);
// Launch finds the port by this text, which must match what server.mjs prints right up to the
// first digit.
constexpr const char* kListeningPrefix = "listening on http://127.0.0.1:";

// Reads errno, so call it before anything else can change that value.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Spawns argv (argv[0] looked up on PATH) with standard input from /dev/null and standard
// output and error on the given descriptors. No shell is involved.
pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 stay open across exec, while the close-on-exec originals do not, so
    // the child keeps these descriptors only as 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) and not
    // ErrnoText.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc) +
                                 " (is Node.js installed and on PATH?)");
    }
    return pid;
}

// Waits for the child to end, killing it when it outlives the deadline. Returns the wait status.
int WaitFor(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        // WNOHANG makes this a poll, repeated every 10 ms, so that the deadline can be checked
        // between tries.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return status;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; it also reaps the child
            // so that no zombie remains.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct ToolResult {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs a tool to its end, collecting its standard output and error.
ToolResult RunTool(const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends out of the child, apart from the copies Spawn makes as its
    // output and error.
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe"));
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error(ErrnoText("pipe"));
    }
    pid_t pid = -1;
    try {
        pid = Spawn(args, outPipe[1], errPipe[1]);
    } catch (...) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        throw;
    }
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(outPipe[1]);
    close(errPipe[1]);

    ToolResult result;
    const auto deadline = Clock::now() + kToolTimeout;
    // Both pipes are drained in one loop, because a tool that fills one while the parent waits on
    // the other would block for good.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[8192];
    while (open > 0 && Clock::now() < deadline) {
        // The 100 ms limit lets the loop look at the deadline again even when the tool prints
        // nothing.
        int n = poll(fds, 2, 100);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, and the closing loop further down uses the same
                // mark to avoid closing twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    // The deadline is shared with the reading loop, so a tool still running after 120 s is killed
    // here at once, and its signal status makes RunNodeTool throw.
    result.status = WaitFor(pid, deadline);
    return result;
}

std::string RunNodeTool(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"node", RepoRoot() + "/devserver/" + script});
    ToolResult r = RunTool(args);
    // The message shows the raw wait status and not the exit code: on Linux a tool that exits with
    // 1 is reported as status 256.
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
        throw std::runtime_error(script + " failed (status " + std::to_string(r.status) +
                                 "): " + r.err + r.out);
    }
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

std::string ReadFileFrom(const std::string& path, std::streamoff offset) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so a caller cannot tell it from one without
    // output.
    if (!in) return "";
    in.seekg(offset);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void CheckPackagesInstalled(const std::string& root) {
    for (const char* pkg : {"graphql", "busboy"}) {
        if (!fs::exists(fs::path(root) / "devserver" / "node_modules" / pkg / "package.json")) {
            throw std::runtime_error("the reference server's npm packages are missing under " +
                                     root + "/devserver/node_modules: run scripts/setup");
        }
    }
}

}  // namespace

DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {}

std::unique_ptr<DevServer> DevServer::Start(const DevServerOptions& options) {
    CheckPackagesInstalled(RepoRoot());
    // The constructor is private, so make_unique could not call it. Once the object exists, a
    // throw from Launch still runs the destructor, which removes the run folder.
    std::unique_ptr<DevServer> server(new DevServer(options));
    server->runDir_ = MakeTempDir("cubbo-devserver-");
    server->logPath_ = server->runDir_ + "/server.log";
    // A fresh state folder lies inside runDir_ and is deleted with it; one given by the caller is
    // outside the destructor's cleanup and can serve a later server.
    server->stateDir_ = options.stateDir.empty() ? server->runDir_ + "/state" : options.stateDir;
    // Port 0 lets the system choose a free port, which Launch then learns from the server's
    // output. The paths above must be set first, as Launch uses them.
    server->Launch(0);
    return server;
}

DevServer::~DevServer() {
    // The process has to end before its folder goes, or it could still be writing there.
    Stop();
    if (!runDir_.empty()) RemoveAll(runDir_);
}

std::string DevServer::Output() const {
    return ReadFileFrom(logPath_, 0);
}

void DevServer::Launch(int port) {
    std::vector<std::string> args = {"node",
                                     RepoRoot() + "/devserver/server.mjs",
                                     "--port",
                                     std::to_string(port),
                                     "--state",
                                     stateDir_,
                                     "--exit-with-parent"};
    for (std::string& a : detail::ServerArguments(options_)) args.push_back(std::move(a));

    // Appending keeps the output of earlier runs, so Output() covers restarts as well.
    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error(ErrnoText("cannot open " + logPath_));
    struct stat st {};
    fstat(log, &st);
    // Reading starts where this run's output begins. If an earlier run left 400 bytes, its
    // listening line lies before offset 400 and cannot be taken for the new one.
    const std::streamoff startOffset = st.st_size;
    try {
        pid_ = Spawn(args, log, log);
    } catch (...) {
        close(log);
        throw;
    }
    // The child holds its own copies of the descriptor, so the parent no longer needs this one.
    close(log);

    const auto deadline = Clock::now() + kStartTimeout;
    for (;;) {
        std::string out = ReadFileFrom(logPath_, startOffset);
        if (auto at = out.find(kListeningPrefix); at != std::string::npos) {
            auto end = out.find('\n', at);
            // The line must be complete: with only part of it written, port 8123 could be read as
            // 81.
            if (end != std::string::npos) {
                std::string portText = out.substr(at + std::strlen(kListeningPrefix),
                                                  end - at - std::strlen(kListeningPrefix));
                port_ = std::stoi(portText);
                url_ = "http://127.0.0.1:" + std::to_string(port_);
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its id may be reused; clearing it keeps a later
            // Stop() from signalling another process.
            pid_ = -1;
            throw std::runtime_error("the reference server exited before it was ready (status " +
                                     std::to_string(status) + "):\n" +
                                     ReadFileFrom(logPath_, startOffset));
        }
        if (Clock::now() >= deadline) {
            Stop();
            throw std::runtime_error("the reference server did not get ready within 30 s:\n" +
                                     ReadFileFrom(logPath_, startOffset));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void DevServer::Stop() {
    // Makes repeated calls harmless, and keeps -1 away from kill, which would take it as every
    // process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitFor(pid_, Clock::now() + kStopGrace);
    pid_ = -1;
}

void DevServer::Restart() {
    Stop();
    // Stop() has waited for the old process, so its port can be bound again. port_ is known only
    // after a successful launch.
    Launch(port_);
}

std::string DevServer::TokenJson(int expiresInSeconds) const {
    return RunNodeTool("token.mjs",
                       {"--server", url_, "--expires-in", std::to_string(expiresInSeconds)});
}

std::string DevServer::Seed(const std::string& title, const std::string& fromDir,
                            const std::string& message, const std::vector<std::string>& deps,
                            const std::vector<std::string>& artifacts) const {
    // Only a separate node process is started here, so the object stays unchanged; a failing
    // script throws from RunNodeTool with its output.
    auto args = detail::SeedArguments(url_, title, fromDir, message, deps, artifacts);
    return RunNodeTool("seed.mjs", args);
}

}  // namespace cubbo::testsupport

#endif
