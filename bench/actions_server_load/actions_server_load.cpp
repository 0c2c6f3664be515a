// Load on the local actions server: 5,000 mixed requests (preflights, bad bodies, unknown paths,
// wrong methods, refused names) from 20 kept-alive connections while a long clone runs. Every
// answer is checked; the process's resident memory is printed as the load goes on, so that a
// leak per request shows as growth. Exits non-zero on any wrong answer.
//
//     build/bench/actions_server_load/actions_server_load [requests] [connections]

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "cmds/cubbo-daemon/actions_server.h"

namespace {

// Takes the figure from the VmRSS line of /proc/self/status. stol skips the blanks after the colon
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a line the result is -1.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// What one request must get back. bodyStart is compared as a prefix, so an empty one accepts any
// body.
struct Expectation {
    int status;
    std::string bodyStart;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace cubbo_daemon;
    namespace fs = std::filesystem;
    const int totalRequests = argc > 1 ? std::stoi(argv[1]) : 5000;
    const int connections = argc > 2 ? std::stoi(argv[2]) : 20;

    // The process id in the name keeps runs that go on at the same time out of each other's
    // folder.
    const fs::path assets =
        fs::temp_directory_path() / ("actions-load-" + std::to_string(::getpid()));
    fs::create_directories(assets);
    // Works in both directions: the clone hook sets it to report that it has begun, and main
    // clears it to let the hook return.
    std::atomic<bool> cloneRunning{false};

    ActionsServerHooks hooks;
    hooks.isTrustedServer = [](const std::string&) { return true; };
    // The hooks capture main's locals by reference, so the server is stopped and its thread joined
    // before main returns.
    hooks.startCubboService =
        [&](const std::string&) -> cornice::Result<ActionsServerHooks::Cloner> {
        return ActionsServerHooks::Cloner(
            [&](const std::string& root, const std::string&) -> cornice::Result<void> {
                fs::create_directory(root);
                // Set before the wait below, which watches the same flag; until main clears it,
                // the hook keeps its caller busy.
                cloneRunning = true;
                while (cloneRunning) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return cornice::Ok();
            });
    };
    hooks.localAssetsDir = [&]() -> cornice::Result<std::string> { return assets.string(); };
    hooks.openURL = [](const std::string&) -> cornice::Result<void> { return cornice::Ok(); };

    ActionsServer server(hooks);
    // Port 0 lets the system pick a free port; the clients below connect to the port that Bind
    // returned.
    cornice::Result<int> port = server.Bind("127.0.0.1", 0);
    if (!port) {
        std::cerr << port.error().message() << "\n";
        return 1;
    }
    std::thread serving([&] { (void)server.Serve(); });

    // The long clone, holding one worker for the whole run.
    std::thread clone([&] {
        httplib::Client c("127.0.0.1", *port);
        // The answer comes only after main clears cloneRunning, at the end of the load, so the
        // client has to wait for the whole run.
        c.set_read_timeout(600, 0);
        auto r = c.Post("/clone_asset", R"({"name":"Long"})", "application/json");
        if (!r || r->status != 200) std::cerr << "clone answered wrongly\n";
    });
    while (!cloneRunning) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Sampled once the clone is under way, so that the cost of starting it is not counted as
    // growth under load.
    const long before = residentKiB();
    std::atomic<int> done{0}, wrong{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int k = 0; k < connections; ++k) {
        clients.emplace_back([&, k] {
            httplib::Client c("127.0.0.1", *port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            // Each thread steps by the number of connections from its own index: with 20
            // connections, thread 3 sends requests 3, 23, 43 and so on. Together the threads send
            // every index below totalRequests once.
            for (int i = k; i < totalRequests; i += connections) {
                Expectation want;
                // One switch picks both the request and its expected answer, so the two cannot
                // drift apart. It fills want by reference and therefore has to run before the
                // comparison.
                const auto send = [&]() -> httplib::Result {
                    switch (i % 5) {
                        case 0:
                            want = {204, ""};
                            return c.Options("/clone_asset",
                                             {{"Origin", "http://p"},
                                              {"Access-Control-Request-Method", "POST"}});
                        case 1:
                            // The body sent here stops in the middle of an object, so the JSON
                            // parser runs out of input.
                            want = {400, "{\"message\":\"unexpected EOF\"}"};
                            return c.Post("/clone_asset", "{\"name\":", "application/json");
                        case 2:
                            want = {404, "{\"message\":\"Not Found\"}"};
                            return c.Get("/nowhere");
                        case 3:
                            want = {405, "{\"message\":\"Method Not Allowed\"}"};
                            return c.Get("/clone_asset");
                        default:
                            // Only the start of the message is fixed here, so the wording of the
                            // refusal may change without counting as wrong.
                            want = {400, "{\"message\":"};
                            return c.Post("/clone_asset", R"({"name":".."})", "application/json");
                    }
                };
                httplib::Result r = send();
                // The test for a missing response comes first, since status and body exist only
                // when one arrived. A failed transfer counts as wrong.
                if (!r || r->status != want.status || r->body.rfind(want.bodyStart, 0) != 0)
                    ++wrong;
                // The atomic increment hands each thread a different n, so every multiple of 1000
                // is reported by one thread only.
                const int n = ++done;
                if (n % 1000 == 0)
                    std::cout << n << " requests, resident " << residentKiB() << " KiB\n";
            }
        });
    }
    for (auto& t : clients) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long after = residentKiB();
    // Cleared after the last memory sample, so that both samples are taken with the clone running.
    // The hook can then return, its client gets its answer and ends, and only after that is the
    // server stopped.
    cloneRunning = false;
    clone.join();
    server.Stop();
    serving.join();
    fs::remove_all(assets);

    std::cout << done << " requests from " << connections << " connections in " << seconds << " s ("
              << static_cast<long>(done / seconds)
              << "/s) while a clone ran; wrong answers: " << wrong << "; resident memory " << before
              << " KiB before, " << after << " KiB after\n";
    return wrong == 0 ? 0 : 1;
}
