// An update that changes one file of a big working copy, against curl fetching that one file.
//
//   working_copy_update_bench [FILES [TOTAL_MIB [ROUNDS]]]     (default 2000 files, 1024 MiB, 3)
//
// Starts the reference server, seeds the asset, clones it and runs a status (as a user would
// before updating; it leaves the stat cache). Each round then seeds a revision in which one
// file changed and times Rebase (fetch, the working tree's index, the one download, the copy into
// the tree, the metadata file), and times curl fetching the changed file's URL. Goal: the update
// takes less than 100 ms more than the download alone.

#include <cstdio>

#include "bench/working_copy/bench_service.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/status.h"
#include "services/repository/working_copy_index.h"

using namespace bench;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::int64_t totalMiB = argc > 2 ? std::atoll(argv[2]) : 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const fs::path work = cubbo::testsupport::MakeTempDir("update-bench-");
    const fs::path source = work / "source";
    const std::vector<fs::path> paths = WriteFiles(source, files, totalMiB << 20);
    auto start = Clock::now();
    server->Seed("update-bench", source.string(), "first");
    std::printf("seeded %d files, %lld MiB in %.1f s\n", files, static_cast<long long>(totalMiB),
                Seconds(start));

    auto service = SignedInService(*server);

    const std::string root = (work / "clone").string();
    start = Clock::now();
    auto repo = services::repository::Clone(root, *service,
                                            services::repository::FromAssetTitle("update-bench"));
    if (!repo) Die(repo.error().message());
    std::printf("cloned in %.1f s\n", Seconds(start));
    start = Clock::now();
    if (!services::repository::Status(*repo)) Die("status failed");
    std::printf("first status (hashes everything) %.2f s\n", Seconds(start));

    double bestUpdate = 1e9, bestCurl = 1e9;
    const fs::path changed = paths[paths.size() / 2];
    const std::string key = "/" + fs::relative(changed, source).string();
    for (int round = 0; round < rounds; ++round) {
        {
            std::fstream edit(changed, std::ios::in | std::ios::out | std::ios::binary);
            edit.seekp(100);
            edit << "round " << round;
        }
        server->Seed("update-bench", source.string(), "round " + std::to_string(round));

        start = Clock::now();
        auto conflicts =
            services::repository::Rebase(*repo, *service, services::repository::HardSwitch);
        const double update = Seconds(start);
        if (!conflicts) Die(conflicts.error().message());
        bestUpdate = std::min(bestUpdate, update);

        auto asset = service->FetchAssetByTitle("update-bench");
        if (!asset || !asset->Latest) Die("asset not found");
        std::string url;
        for (const auto& file : asset->Latest->Files) {
            if (file.Path == key) url = file.Url;
        }
        if (url.empty()) Die("changed file not listed: " + key);
        bestCurl =
            std::min(bestCurl, TimeProcess({"curl", "-s", "-f", "-o", "/dev/null", url}, work));
    }

    // Where an update's own time goes: its larger steps, each alone.
    auto timed = [](auto step) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            auto begin = Clock::now();
            step();
            best = std::min(best, Seconds(begin));
        }
        return best * 1000;
    };
    const double fetch = timed([&] { (void)service->FetchAsset(repo->AssetID); });
    const double index = timed([&] { (void)services::repository::WorkingCopyIndex(*repo); });
    const double write = timed([&] { (void)repo->writeRepoData(); });
    std::printf(
        "steps: fetch of the revision %.0f ms, working tree index %.0f ms, "
        "metadata file %.0f ms\n",
        fetch, index, write);
    std::printf("%d files, %lld MiB, load average %s\n", files, static_cast<long long>(totalMiB),
                LoadAverage().c_str());
    std::printf("update of one changed file: %.3f s; curl of that file: %.3f s\n", bestUpdate,
                bestCurl);
    std::printf("update beyond its download: %.0f ms (goal < 100 ms)\n",
                (bestUpdate - bestCurl) * 1000);
    cubbo::testsupport::RemoveAll(work.string());
    return 0;
}
