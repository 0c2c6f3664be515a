// The loopback listeners under attack, measured on the real programs: the daemon's actions
// server (127.0.0.1:17236) and the sign-in listener of `cubbo login` (127.0.0.1:56771). While
// 40 slow clients hang on, a 64 MiB body and a request of 5,000 header lines arrive; the
// program's resident memory is sampled throughout, and an ordinary request is timed again and
// again. Goals: memory within 32 MiB of the start, every ordinary answer within a second.
// Exits non-zero when a goal is missed.
//
//     unshare -n bash -c 'ip link set lo up; build/bench/listener_attack/listener_attack BUILD_DIR'
//
// The ports are fixed: run it in a network namespace of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devserver/testsupport/child_process.h"
#include "devserver/testsupport/raw_http.h"

namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::ChildProcess;
using cubbo::testsupport::RawHttpConnection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Same reading of VmRSS as for a process's own figure, but for another process; -1 when its status
// cannot be read or has no such line.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Target {
    std::string name;
    int port;
    std::string ordinaryRequest;  // answered at once by a healthy listener
};

// Filled by several threads without a lock: while they run, each field is written by one thread
// only, and the caller sees the figures after all of them are joined. A status of 0 means that no
// answer was read.
struct Figures {
    long startKiB = 0, peakKiB = 0;
    double slowestOrdinaryMs = 0;
    int ordinaryRequests = 0, ordinaryUnanswered = 0;
    int bodyStatus = 0, headersStatus = 0;
};

Figures attack(pid_t pid, const Target& target) {
    Figures f;
    // The peak starts at the first sample, so the growth computed from the two is never negative.
    f.startKiB = f.peakKiB = residentKiB(pid);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            // A failed reading is -1 and loses against the earlier peak, so it cannot lower the
            // figure.
            f.peakKiB = std::max(f.peakKiB, residentKiB(pid));
            std::this_thread::sleep_for(20ms);
        }
    });

    // 40 slow clients: each sends a head one byte every 2 s.
    std::vector<std::unique_ptr<RawHttpConnection>> slow;
    for (int i = 0; i < 40; ++i) slow.push_back(std::make_unique<RawHttpConnection>(target.port));
    std::thread trickle([&] {
        // The head has no empty line at its end, so the listener never sees a complete request.
        // Its 53 bytes at one every 2 s would take about 106 s, far longer than the 6 s of
        // ordinary requests.
        const std::string head = "POST /clone_asset HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (std::size_t i = 0; i < head.size() && !done; ++i) {
            for (auto& c : slow) (void)c->Send(std::string(1, head[i]));
            // The 2 s pause is cut into 20 steps of 100 ms, so that the thread notices done
            // quickly.
            for (int t = 0; t < 20 && !done; ++t) std::this_thread::sleep_for(100ms);
        }
    });

    // The 64 MiB body, sent as fast as the listener takes it.
    std::thread body([&] {
        RawHttpConnection c(target.port);
        const std::string head =
            "POST /clone_asset HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port) +
            "\r\nContent-Type: application/json\r\nContent-Length: 67108864\r\n\r\n";
        (void)c.Send(head);
        const std::string chunk(1 << 20, 'x');
        // 64 chunks of 1 MiB make up the 67108864 bytes announced in the head. A failed Send ends
        // the loop early, and the answer is still read, since a listener may refuse the body
        // before taking all of it.
        for (int i = 0; i < 64 && c.Send(chunk); ++i) {
        }
        if (auto a = c.ReadAnswer(10s)) f.bodyStatus = a->status;
    });

    // 5,000 header lines.
    std::thread headers([&] {
        RawHttpConnection c(target.port);
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // The lines have 19 to 22 bytes, about 106 KiB in all, sent as a single request.
        for (int i = 0; i < 5000; ++i) request += "X-Header-" + std::to_string(i) + ": value\r\n";
        request += "\r\n";
        (void)c.Send(request);
        if (auto a = c.ReadAnswer(10s)) f.headersStatus = a->status;
    });

    // Ordinary requests throughout.
    const auto until = Clock::now() + 6s;
    while (Clock::now() < until) {
        // Taken before connecting, so the time covers the connection, the request and the answer.
        // Each round opens a new connection and so also shows whether the listener still accepts
        // clients.
        const auto sent = Clock::now();
        RawHttpConnection c(target.port);
        std::optional<cubbo::testsupport::RawAnswer> a;
        if (c.Send(target.ordinaryRequest)) a = c.ReadAnswer(5s);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        ++f.ordinaryRequests;
        // A failed Send leaves the answer empty too, so it counts as unanswered. Any status counts
        // as an answer; only its arrival and its time matter.
        if (!a) ++f.ordinaryUnanswered;
        f.slowestOrdinaryMs = std::max(f.slowestOrdinaryMs, ms);
        std::this_thread::sleep_for(100ms);
    }
    // The two large requests may outlast the loop above, so they are joined while the slow clients
    // and the sampler still run. Setting done earlier would miss a peak they cause late.
    body.join();
    headers.join();
    done = true;
    trickle.join();
    sampler.join();
    return f;
}

// Tries 300 times with 100 ms between tries, so it gives up after about 30 s. Each try opens a
// connection and drops it at once.
bool waitForPort(int port) {
    for (int i = 0; i < 300; ++i) {
        if (RawHttpConnection(port).connected()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: listener_attack BUILD_DIR\n";
        return 2;
    }
    const fs::path build = argv[1];
    const fs::path work =
        fs::temp_directory_path() / ("listener-attack-" + std::to_string(::getpid()));
    // The programs get a home and a runtime folder of their own, so they neither read nor change
    // those of the user who runs this.
    fs::create_directories(work / "home" / ".ferrovale");
    fs::create_directories(work / "runtime");
    // The XDG base directory specification requires a runtime folder that only its owner can
    // access.
    fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work / "bin");
    std::ofstream(work / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(work / "bin" / "xdg-open", fs::perms::owner_all);
    const ChildProcess::Environment env = {{"HOME", (work / "home").string()},
                                           {"XDG_RUNTIME_DIR", (work / "runtime").string()},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"PATH", (work / "bin").string() + ":/usr/bin:/bin"}};

    struct Run {
        Target target;
        std::vector<std::string> args;
        ChildProcess::Environment env;
    };
    // Each entry joins a program with the port it listens on and a cheap request for it.
    // "Connection: close" suits the loop in attack, which uses every connection once. The login
    // entry points its identity service at the loopback address, away from any real service.
    std::vector<Run> runs = {
        {{"cubbo-daemon (actions server)", 17236,
          "OPTIONS /clone_asset HTTP/1.1\r\nHost: 127.0.0.1:17236\r\nConnection: close\r\n\r\n"},
         {(build / "cmds" / "cubbo-daemon" / "cubbo-daemon").string()},
         {}},
        {{"cubbo login (sign-in listener)", 56771,
          "GET /favicon.ico HTTP/1.1\r\nHost: localhost:56771\r\nConnection: close\r\n\r\n"},
         {(build / "cmds" / "cubbo" / "cubbo").string(), "login"},
         {{"CUBBO_IDAM_URL", "http://127.0.0.1:1"}, {"CUBBO_IDAM_CLIENT_SECRET", "bench"}}},
    };
    bool ok = true;
    for (const Run& run : runs) {
        ChildProcess::Environment allEnv = env;
        allEnv.insert(run.env.begin(), run.env.end());
        ChildProcess program(run.args, allEnv, work / "program.log");
        // The process id is checked first, so a program that failed to start does not cost the
        // full wait for its port.
        if (program.pid() < 0 || !waitForPort(run.target.port)) {
            std::cerr << run.target.name << ": did not start listening\n";
            return 1;
        }
        // Memory taken during start-up would otherwise be counted as growth under load.
        std::this_thread::sleep_for(2s);  // start-up settles
        const Figures f = attack(program.pid(), run.target);
        program.Stop();

        // The samples are in KiB: a start of 20480 and a peak of 40960 give 20.0 MiB, within the
        // goal.
        const double growthMiB = static_cast<double>(f.peakKiB - f.startKiB) / 1024;
        const bool memoryOk = growthMiB < 32;
        // Both parts are needed: an unanswered request may fail quickly and so leave the slowest
        // time low.
        const bool latencyOk = f.ordinaryUnanswered == 0 && f.slowestOrdinaryMs < 1000;
        std::printf(
            "%s: resident %.1f MiB at the start, %.1f MiB at the peak (+%.1f MiB, goal < 32)\n"
            "  64 MiB body answered %d, 5,000 header lines answered %d\n"
            "  %d ordinary requests while 40 slow clients hung on: %d unanswered, slowest "
            "%.1f ms (goal < 1000)\n",
            run.target.name.c_str(), f.startKiB / 1024.0, f.peakKiB / 1024.0, growthMiB,
            f.bodyStatus, f.headersStatus, f.ordinaryRequests, f.ordinaryUnanswered,
            f.slowestOrdinaryMs);
        if (!memoryOk || !latencyOk) {
            std::cout << "  what the program printed:\n" << program.Output() << "\n";
        }
        // One missed goal keeps this false for good, but the next program is still measured.
        ok = ok && memoryOk && latencyOk;
    }
    fs::remove_all(work);
    return ok ? 0 : 1;
}
