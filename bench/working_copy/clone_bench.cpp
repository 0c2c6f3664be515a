// Clone throughput against curl fetching the same URLs over 4 parallel connections, in one run.
//
//   working_copy_clone_bench [FILESxKIB ...]     (default 300x1024 3000x4)
//
// Starts the reference server, seeds one asset per shape (FILES files of KIB KiB each), then
// times a Clone (fetch, downloads into the content store, copies into the working tree,
// metadata file) and one curl process fetching every file URL of the revision into a folder
// with --parallel --parallel-max 4. Each figure is the best of nine, alternating the two: the
// reference server's own time for the same requests varies by a third from round to round.
// Goal: the clone reaches at least the throughput of curl for every shape.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/working_copy/bench_service.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/clone.h"
#include "services/repository/download_session.h"

using namespace bench;

namespace {

struct Shape {
    int files;
    std::int64_t kib;
};

Shape ParseShape(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) Die("a shape is FILESxKIB, not " + text);
    return {std::atoi(text.substr(0, x).c_str()), std::atoll(text.substr(x + 1).c_str())};
}

void Run(const cubbo::testsupport::DevServer& server, services::cubbo::CubboService& service,
         const fs::path& work, Shape shape) {
    const std::string title =
        "bench-" + std::to_string(shape.files) + "x" + std::to_string(shape.kib);
    const fs::path source = work / title;
    std::mt19937_64 random(7);
    std::vector<char> data(static_cast<std::size_t>(shape.kib * 1024));
    for (int i = 0; i < shape.files; ++i) {
        for (auto& c : data) c = static_cast<char>(random());
        fs::path path =
            source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    auto seedStart = Clock::now();
    server.Seed(title, source.string(), "bench");
    std::printf("seeded %d files of %lld KiB in %.1f s\n", shape.files,
                static_cast<long long>(shape.kib), Seconds(seedStart));
    fs::remove_all(source);

    // What the clone asks first (curl is handed the URLs): the asset with its file list.
    double listing = 1e9;
    std::optional<services::cubbo::Asset> asset;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        auto fetched = service.FetchAssetByTitle(title);
        listing = std::min(listing, Seconds(start));
        if (!fetched || !fetched->Latest) Die("asset not found");
        asset = std::move(*fetched);
    }
    const fs::path curlDir = work / "curl";
    const fs::path config = work / "curl.conf";
    {
        std::ofstream out(config);
        int i = 0;
        for (const auto& file : asset->Latest->Files) {
            out << "url = \"" << file.Url << "\"\n";
            out << "output = \"" << (curlDir / std::to_string(i++)).string() << "\"\n";
        }
    }

    // Each side's best round, with the CPU time it used and what the server used meanwhile:
    // with two cores, the clone's own work only stays hidden while it overlaps the server's.
    struct Sample {
        double wall = 1e9, cpu = 0, server = 0;
    };
    Sample clone, curl;
    auto measure = [](Sample& best, auto cpuOfSide, auto side) {
        const double cpuBefore = cpuOfSide(), serverBefore = RunningChildCpuSeconds("node");
        const double wall = side();
        if (wall >= best.wall) return wall;
        best = {wall, cpuOfSide() - cpuBefore, RunningChildCpuSeconds("node") - serverBefore};
        return wall;
    };
    int round = 0;
    const Best rounds = Alternate(
        9,
        [&] {
            const std::string target = (work / ("clone" + std::to_string(round++))).string();
            const double took = measure(clone, OwnCpuSeconds, [&] {
                auto start = Clock::now();
                auto repo = services::repository::Clone(
                    target, service, services::repository::FromAssetTitle(title));
                const double took = Seconds(start);
                if (!repo) Die(repo.error().message());
                return took;
            });
            fs::remove_all(target);
            return took;
        },
        [&] {
            fs::remove_all(curlDir);
            fs::create_directories(curlDir);
            const double took = measure(curl, WaitedChildrenCpuSeconds, [&] {
                return TimeProcess({"curl", "-s", "-f", "--no-progress-meter", "--parallel",
                                    "--parallel-max", "4", "-K", config.string()},
                                   work);
            });
            fs::remove_all(curlDir);
            return took;
        });

    const double mib = static_cast<double>(shape.kib) * shape.files / 1024;
    std::printf("%d x %lld KiB (%.0f MiB), %u parallel downloads, load average %s\n", shape.files,
                static_cast<long long>(shape.kib), mib, services::repository::ParallelDownloads(),
                LoadAverage().c_str());
    std::printf("  Clone:                     %.3f s  %.1f MiB/s  (CPU %.3f s, server %.3f s)\n",
                clone.wall, mib / clone.wall, clone.cpu, clone.server);
    std::printf("  curl (4 parallel, -Z):     %.3f s  %.1f MiB/s  (CPU %.3f s, server %.3f s)\n",
                curl.wall, mib / curl.wall, curl.cpu, curl.server);
    std::printf("  of the clone: the asset's file list %.3f s\n", listing);
    std::printf("  ratio (clone / curl throughput): %.2f (goal >= 1.0); median of the %zu rounds' "
                "ratios %.2f\n",
                curl.wall / clone.wall, rounds.pairRatios.size(), rounds.MedianPairRatio());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Shape> shapes;
    for (int i = 1; i < argc; ++i) shapes.push_back(ParseShape(argv[i]));
    if (shapes.empty()) shapes = {{300, 1024}, {3000, 4}};

    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const fs::path work = cubbo::testsupport::MakeTempDir("clone-bench-");

    auto service = SignedInService(*server);

    for (const Shape& shape : shapes) Run(*server, *service, work, shape);
    cubbo::testsupport::RemoveAll(work.string());
    return 0;
}
