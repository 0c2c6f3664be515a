// WorkingCopyIndex throughput against `openssl dgst -sha256` over the same files, in one run.
//
//   working_copy_index_bench [FILES [TOTAL_MIB]]     (default 2000 files, 1024 MiB)
//
// Both read the files from the page cache (one warm-up pass first) and the best of three runs
// of each is reported. Goal: at least 1.6 times openssl's throughput on two cores.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/working_copy/bench_support.h"
#include "services/repository/file_utils.h"
#include "services/repository/repo.h"
#include "services/repository/working_copy_index.h"

namespace fs = std::filesystem;

using bench::Clock;
using bench::Seconds;

namespace {

// The shell's exit status is xargs's own, which is non-zero when an openssl run fails. xargs
// splits the list at blanks and quotes, so the paths must hold neither. The time includes starting
// the shell, xargs and openssl.
double runOpenssl(const fs::path& listFile) {
    auto start = Clock::now();
    std::string command = "xargs -a '" + listFile.string() + "' openssl dgst -sha256 > /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::int64_t totalMiB = argc > 2 ? std::atoll(argv[2]) : 1024;
    // MiB to bytes. WriteFiles divides this evenly and drops the remainder: 1073741824 bytes over
    // 2000 files gives 536870 each, 1824 bytes short of the total.
    const std::int64_t totalBytes = totalMiB << 20;

    // mkdtemp writes the final name over the X's, so this has to be a writable array and is read
    // only after the call.
    char tmpl[] = "/tmp/wci-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    bench::WriteFiles(root, files, totalBytes);

    // Beside the tree, not in it: inside, it would be indexed too and the file count below would
    // not match.
    fs::path listFile = root.string() + ".list";
    {
        // The block closes the stream, so the whole list is on disk before xargs reads it.
        std::ofstream list(listFile);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) list << entry.path().string() << "\n";
        }
    }

    auto repo = services::repository::newRepo(root.string());
    double bestIndex = 1e9, bestOpenssl = 1e9, bestSequential = 1e9;
    runOpenssl(listFile);  // warm the page cache
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        auto index = services::repository::WorkingCopyIndex(repo);
        double took = Seconds(start);
        // A short index would look fast, so a round counts only when every generated file is in
        // it.
        if (!index || static_cast<int>(index->Files.size()) != files) {
            std::fprintf(stderr, "index failed: %s\n",
                         index ? "wrong count" : index.error().message().c_str());
            return 1;
        }
        bestIndex = std::min(bestIndex, took);
        start = Clock::now();
        auto sequential =
            services::repository::workingCopyIndexWith(repo, services::repository::getFileHash, 1);
        // The one-thread walk must give the same index, or the two times would not be for equal
        // work.
        if (!sequential || *sequential != *index) {
            std::fprintf(stderr, "the sequential walk differs\n");
            return 1;
        }
        bestSequential = std::min(bestSequential, Seconds(start));
        bestOpenssl = std::min(bestOpenssl, runOpenssl(listFile));
    }

    const double mib = static_cast<double>(totalBytes) / (1 << 20);
    std::printf("files: %d, total: %.0f MiB\n", files, mib);
    std::printf("WorkingCopyIndex:      %.3f s  %.1f MiB/s\n", bestIndex, mib / bestIndex);
    std::printf("one thread:            %.3f s  %.1f MiB/s\n", bestSequential,
                mib / bestSequential);
    std::printf("openssl dgst -sha256:  %.3f s  %.1f MiB/s\n", bestOpenssl, mib / bestOpenssl);
    // The size cancels out, so the throughput ratio is the times inverted: 2.0 s for openssl
    // against 1.0 s for the index prints 2.00.
    std::printf("ratio (index / openssl throughput): %.2f (goal >= 1.6)\n",
                bestOpenssl / bestIndex);

    fs::remove_all(root);
    // The list lies outside root, so removing the tree leaves it behind.
    fs::remove(listFile);
    return 0;
}
