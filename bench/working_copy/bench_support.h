#pragma once

// Helpers shared by the working-copy benchmarks: wall clock, generated trees, timed processes.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] inline void Die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// `files` files of distinct random content, totalBytes in all, spread over 20 folders; returns
// their paths.
inline std::vector<fs::path> WriteFiles(const fs::path& root, int files, std::int64_t totalBytes) {
    std::mt19937_64 random(42);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(random());
    const std::int64_t each = totalBytes / files;
    std::vector<fs::path> paths;
    for (int i = 0; i < files; ++i) {
        fs::path dir = root / ("d" + std::to_string(i % 20));
        fs::create_directories(dir);
        paths.push_back(dir / ("f" + std::to_string(i) + ".bin"));
        std::ofstream out(paths.back(), std::ios::binary);
        block[0] = static_cast<char>(i);  // distinct contents
        block[1] = static_cast<char>(i >> 8);
        for (std::int64_t left = each; left > 0;) {
            std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
            out.write(block.data(), n);
            left -= n;
        }
    }
    return paths;
}

// Runs argv in cwd with its output thrown away and returns its wall time; a failure ends the
// benchmark.
inline double TimeProcess(const std::vector<std::string>& argv, const fs::path& cwd) {
    auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(argv[0] + std::string(" failed"));
    return took;
}

// The best of `rounds` runs of each of two commands, alternating them, and the ratio of each
// round's pair (theirs / ours: above 1 when ours was quicker).
struct Best {
    double ours = 1e9, theirs = 1e9;
    std::vector<double> pairRatios;

    // The middle of the rounds' ratios: unlike the ratio of the two best times, it does not
    // hang on one lucky round of either side when the machine's speed drifts between rounds.
    double MedianPairRatio() const {
        std::vector<double> sorted = pairRatios;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        if (n == 0) return 0;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};
template <typename Ours, typename Theirs>
Best Alternate(int rounds, Ours ours, Theirs theirs) {
    Best best;
    for (int i = 0; i < rounds; ++i) {
        const double theirTime = theirs();
        const double ourTime = ours();
        best.theirs = std::min(best.theirs, theirTime);
        best.ours = std::min(best.ours, ourTime);
        best.pairRatios.push_back(theirTime / ourTime);
    }
    return best;
}

// CPU time (user + system, seconds) used so far by this process.
inline double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time used so far by the children of this process that have been waited for.
inline double WaitedChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time used so far by the running child process named `name` (the reference server: "node"),
// read from /proc; 0 when there is none.
inline double RunningChildCpuSeconds(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != name) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long ppid = 0;
        fields >> state >> ppid;
        if (ppid != ::getpid()) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// "1.3 min" style load of the machine while the benchmark ran, for the record.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

}  // namespace bench
