// One watcher pass over many working copies of one server, against curl sending each copy's
// fetchAsset request over one kept-alive connection, in one run.
//
//   watcher_pass_bench [COPIES [ROUNDS [ASSETS]]]     (default 200 copies, 5 rounds, 1 asset)
//
// Starts the reference server, seeds ASSETS assets and clones them COPIES times in turn into
// the assets folder of a fresh home. A pass lists the folder, opens every working copy (read
// again only when it changed), reads the token once and asks the server for the latest
// revision of each asset once (copies of one asset share the answer); curl sends one request
// per copy. Each figure is the best of ROUNDS, alternating the two. Goal: a pass takes at most
// 1.3 times curl's time; run it with ASSETS = COPIES too, where every copy needs its own
// request.

#include <cstdio>

#include "bench/working_copy/bench_service.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/documents.h"
#include "services/cubbo/graphql_client.h"
#include "services/cubbo/operations.h"
#include "services/repository/clone.h"

using namespace bench;

int main(int argc, char** argv) {
    const int copies = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int assetCount = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);

    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const fs::path work = cubbo::testsupport::MakeTempDir("watcher-bench-");
    std::ofstream(work / "model.txt") << "a model";
    for (int a = 0; a < assetCount; ++a) {
        server->Seed("watched " + std::to_string(a), work.string(), "first");
    }

    auto service = SignedInService(*server);
    auto assets = cubbo_daemon::localAssetsDir();
    if (!assets) Die(assets.error().message());
    std::vector<std::string> assetIds;  // of each copy
    for (int i = 0; i < copies; ++i) {
        auto repo = services::repository::Clone(
            (fs::path(*assets) / ("Copy " + std::to_string(i))).string(), *service,
            services::repository::FromAssetTitle("watched " + std::to_string(i % assetCount)));
        if (!repo) Die(repo.error().message());
        assetIds.push_back(repo->AssetID);
    }

    cubbo_daemon::RepoWatcher watcher;
    watcher.NotifyOutdated = [](const std::string&) {};
    watcher.NotifyAssetListModified = [] {};
    watcher.RunPass();  // the list is read once; later passes find it unchanged
    if (watcher.AssetCount() != static_cast<std::size_t>(copies)) Die("not every copy listed");

    auto token = cornice::idam::DecodeTokenJSON(server->TokenJson());
    if (!token) Die(token.error().message());
    // curl: each copy's request, over one connection.
    const fs::path config = work / "curl.conf";
    {
        std::ofstream out(config);
        for (int i = 0; i < copies; ++i) {
            services::cubbo::GraphQLRequest request{
                services::cubbo::documents::fetchAsset,
                services::cubbo::fetchAssetInput{assetIds[i]}.ToJSON(), "fetchAsset"};
            const fs::path body = work / ("body-" + std::to_string(i % assetCount) + ".json");
            std::ofstream(body) << services::cubbo::EncodeRequest(request);
            if (i > 0) out << "next\n";
            out << "url = \"" << server->url() << "/query\"\n"
                << "data-binary = \"@" << body.string() << "\"\n"
                << "header = \"Content-Type: application/json\"\n"
                << "header = \"Authorization: Bearer " << token->AccessToken << "\"\n"
                << "output = \"/dev/null\"\n";
        }
    }

    Best best = Alternate(
        rounds,
        [&] {
            auto start = Clock::now();
            watcher.RunPass();
            return Seconds(start);
        },
        [&] {
            return TimeProcess({"curl", "-s", "-f", "-K", config.string()}, work);
        });

    std::printf("%d working copies of %d assets, load average %s\n", copies, assetCount,
                LoadAverage().c_str());
    std::printf(
        "watcher pass: %.3f s; curl, %d kept-alive requests: %.3f s; ratio %.2f (goal <= 1.3)\n",
        best.ours, copies, best.theirs, best.ours / best.theirs);
    cubbo::testsupport::RemoveAll(work.string());
    return 0;
}
