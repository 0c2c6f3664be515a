// Clone throughput against curl downloading the same URLs over one connection, in one run.
//
//   working_copy_clone_bench [FILES [MIB_EACH]]     (default 1000 files of 1 MiB)
//
// Starts the reference server, seeds one asset with the files, then times a Clone (fetch,
// downloads into the content store, copies into the working tree, metadata file) and one curl
// process fetching every file URL of the revision into a folder. Goal: the clone reaches at
// least 0.75 of curl's throughput.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/clone.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::int64_t eachBytes = (argc > 2 ? std::atoll(argv[2]) : 1) << 20;

    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string work = cubbo::testsupport::MakeTempDir("clone-bench-");

    // The asset: distinct random contents.
    const fs::path source = fs::path(work) / "source";
    std::mt19937_64 random(7);
    std::vector<char> data(static_cast<std::size_t>(eachBytes));
    for (int i = 0; i < files; ++i) {
        for (auto& c : data) c = static_cast<char>(random());
        fs::path path =
            source / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    auto seedStart = Clock::now();
    server->Seed("bench-asset", source.string(), "bench");
    std::printf("seeded %d files in %.1f s\n", files, seconds(seedStart));

    services::cubbo::GraphQLOptions options;
    options.BaseURL = server->url();
    auto token = cornice::idam::DecodeTokenJSON(server->TokenJson());
    if (!token) die(token.error().message());
    options.Token = *token;
    auto service = services::cubbo::NewCubboService(options);
    if (!service) die(service.error().message());

    // curl: every URL of the revision, one process, one connection.
    auto asset = (*service)->FetchAssetByTitle("bench-asset");
    if (!asset || !asset->Latest) die("asset not found");
    const fs::path curlDir = fs::path(work) / "curl";
    fs::create_directories(curlDir);
    const fs::path config = fs::path(work) / "curl.conf";
    {
        std::ofstream out(config);
        int i = 0;
        for (const auto& file : asset->Latest->Files) {
            out << "url = \"" << file.Url << "\"\n";
            out << "output = \"" << (curlDir / std::to_string(i++)).string() << "\"\n";
        }
    }

    const double mib = static_cast<double>(eachBytes) * files / (1 << 20);
    double bestClone = 1e9, bestCurl = 1e9;
    for (int round = 0; round < 2; ++round) {
        auto curlStart = Clock::now();
        std::string command = "curl -s -f -K '" + config.string() + "'";
        if (std::system(command.c_str()) != 0) die("curl failed");
        bestCurl = std::min(bestCurl, seconds(curlStart));

        const std::string target = (fs::path(work) / ("clone" + std::to_string(round))).string();
        auto cloneStart = Clock::now();
        auto repo = services::repository::Clone(
            target, **service, services::repository::FromAssetTitle("bench-asset"));
        if (!repo) die(repo.error().message());
        bestClone = std::min(bestClone, seconds(cloneStart));
        cubbo::testsupport::RemoveAll(target);
    }

    std::printf("files: %d, total: %.0f MiB\n", files, mib);
    std::printf("Clone:              %.3f s  %.1f MiB/s\n", bestClone, mib / bestClone);
    std::printf("curl (1 connection): %.3f s  %.1f MiB/s\n", bestCurl, mib / bestCurl);
    std::printf("ratio (clone / curl throughput): %.2f (goal >= 0.75)\n", bestCurl / bestClone);
    cubbo::testsupport::RemoveAll(work);
    return 0;
}
