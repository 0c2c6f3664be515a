// Fetching build artifacts from the reference server.

#include "services/repository/artifacts.h"

#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/tests/native_path.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// Two fetches into one clone must leave the same folder, although a stray file is put into it
// before each of them.
TEST(ArtifactsTest, FetchedTwiceGivesTheSameFolder) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir files;
    WriteFile(files.path("out.bin"), "binary");
    WriteFile(files.path("log.txt"), "log");
    // Each entry pairs a path inside the artifacts folder with the local file that supplies its
    // bytes, so "build/out.bin=..." is expected at artifacts/build/out.bin.
    env.Seed("artifacts-asset", {{"src.txt", "s"}}, {},
             {"build/out.bin=" + files.path("out.bin"), "log.txt=" + files.path("log.txt")});

    TempDir dir;
    const fs::path root = dir.path("artifacts-asset");
    auto repo = Clone(root.string(), *service, FromAssetTitle("artifacts-asset"));
    ASSERT_TRUE(repo) << repo.error().message();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Written in both rounds: in round 0 the folder already exists before the first fetch, in
        // round 1 the stray file sits beside fetched ones. Its absence afterwards shows that a
        // fetch replaces the folder instead of merging into it.
        WriteFile(root / "artifacts/left-by-user.txt", "x");
        auto fetched = FetchArtifacts(*repo, *service);
        ASSERT_TRUE(fetched) << fetched.error().message();
        // Sorting a copy keeps the comparison independent of the order in which the paths are
        // returned.
        std::vector<std::string> sorted = *fetched;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{testing::NativePath("artifacts/build/out.bin"),
                                                    testing::NativePath("artifacts/log.txt")}));
        EXPECT_EQ(ReadFile(root / "artifacts/build/out.bin"), "binary");
        EXPECT_EQ(ReadFile(root / "artifacts/log.txt"), "log");
        EXPECT_FALSE(fs::exists(root / "artifacts/left-by-user.txt"));
    }
}

TEST(ArtifactsTest, RevisionWithoutArtifactsRemovesTheFolder) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("artifacts-none", {{"src.txt", "s"}});
    TempDir dir;
    const fs::path root = dir.path("artifacts-none");
    auto repo = Clone(root.string(), *service, FromAssetTitle("artifacts-none"));
    ASSERT_TRUE(repo) << repo.error().message();
    // Gives the fetch something to remove, so the last check depends on the fetch clearing the
    // folder.
    WriteFile(root / "artifacts/old.bin", "x");

    auto fetched = FetchArtifacts(*repo, *service);
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_TRUE(fetched->empty());
    EXPECT_FALSE(fs::exists(root / "artifacts"));
}

// The repo is not cloned: it names a revision that was not seeded, so the fetch fails. The old
// folder must outlive that failure, which means it can't be cleared before the service has
// answered.
TEST(ArtifactsTest, ServiceErrorLeavesTheFolder) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir dir;
    Repo repo = newRepo(dir.path("orphan"));
    repo.BaseIndex.RevisionId = "no-such-revision";
    WriteFile(fs::path(repo.artifactsDir()) / "kept.bin", "x");
    auto fetched = FetchArtifacts(repo, *service);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(ReadFile(fs::path(repo.artifactsDir()) / "kept.bin"), "x");
}

}  // namespace
}  // namespace services::repository
