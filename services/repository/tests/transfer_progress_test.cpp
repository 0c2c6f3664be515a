// Progress and cancellation of every transfer operation against the reference server: the
// counts end at their totals, the file totals are known before the first byte moves, and a
// cancel ends the operation with the tagged error and the working copy as it was.

#include "services/repository/transfer_progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/rebase.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// Every report of one operation.
struct Reports {
    std::vector<TransferProgress> seen;
    ProgressFunc Func() {
        return [this](const TransferProgress& counts) {
            seen.push_back(counts);
            return true;
        };
    }
    // The last report; all zero when there was none.
    TransferProgress Last() const { return seen.empty() ? TransferProgress{} : seen.back(); }
};

// Counts only ever grow, done never passes a known total, and the file total is known from
// the first report.
void ExpectWellFormed(const Reports& reports, std::uint64_t files) {
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_EQ(reports.seen.front().filesTotal, files);
    TransferProgress before;
    for (const TransferProgress& p : reports.seen) {
        EXPECT_GE(p.filesDone, before.filesDone);
        EXPECT_GE(p.bytesDone, before.bytesDone);
        EXPECT_LE(p.filesDone, p.filesTotal);
        if (p.bytesTotal > 0) {
            EXPECT_LE(p.bytesDone, p.bytesTotal);
        }
        before = p;
    }
}

TEST(TransferProgressTest, EveryOperationCountsToItsTotals) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("progress-dep", {{"lib.txt", "library"}});
    TempDir files;
    WriteFile(files.path("out.bin"), "built!");
    // Two files share a content: it is downloaded once.
    env.Seed("progress-asset", {{"a.txt", "same"}, {"b.txt", "same"}, {"c.txt", "twelve bytes"}},
             {"progress-dep"}, {"out.bin=" + files.path("out.bin")});

    TempDir dir;
    const fs::path root = dir.path("progress-asset");
    Reports clone;
    auto repo = Clone(root.string(), *service, FromAssetTitle("progress-asset"), clone.Func());
    ASSERT_TRUE(repo) << repo.error().message();
    ExpectWellFormed(clone, 2);
    // Two contents of the asset, then the dependency's one file.
    EXPECT_EQ(clone.Last(), (TransferProgress{3, 3, 4 + 12 + 7, 0}));

    // An update downloads only what the store lacks.
    env.Seed("progress-asset",
             {{"a.txt", "same"}, {"b.txt", "changed"}, {"c.txt", "twelve bytes"}, {"d.txt", "new"}},
             {"progress-dep"}, {"out.bin=" + files.path("out.bin")});
    Reports rebase;
    ASSERT_TRUE(Rebase(*repo, *service, HardSwitch, rebase.Func()));
    ExpectWellFormed(rebase, 2);
    EXPECT_EQ(rebase.Last(), (TransferProgress{2, 2, 7 + 3, 0}));

    Reports artifacts;
    ASSERT_TRUE(FetchArtifacts(*repo, *service, artifacts.Func()));
    ExpectWellFormed(artifacts, 1);
    EXPECT_EQ(artifacts.Last(), (TransferProgress{1, 1, 6, 0}));

    // A commit sends every file; its byte total is known before it starts.
    WriteFile(root / "e.txt", "fifteen bytes!!");
    Reports commit;
    auto revision = CommitWorkingCopy(*repo, *service, "progress", {commit.Func()});
    ASSERT_TRUE(revision) << revision.error().message();
    const std::uint64_t bytes = 4 + 7 + 12 + 3 + 15;
    ExpectWellFormed(commit, 5);
    EXPECT_EQ(commit.seen.front().bytesTotal, bytes);
    EXPECT_EQ(commit.Last(), (TransferProgress{5, 5, bytes, bytes}));
}

TEST(TransferProgressTest, CancelEndsEveryOperationWithTheTaggedErrorAndKeepsTheBase) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("cancel-asset", {{"a.txt", "one"}});
    TempDir dir;
    const fs::path root = dir.path("cancel-asset");
    auto repo = Clone(root.string(), *service, FromAssetTitle("cancel-asset"));
    ASSERT_TRUE(repo) << repo.error().message();
    const std::string base = repo->BaseIndex.RevisionId;
    const auto metadata = ReadFile(root / ".cubbo-cli/repo_data");

    TempDir files;
    WriteFile(files.path("out.bin"), "built");
    env.Seed("cancel-asset", {{"a.txt", "two"}, {"b.txt", "more"}}, {},
             {"out.bin=" + files.path("out.bin")});
    WriteFile(root / "local.txt", "local");
    const ProgressFunc stop = [](const TransferProgress&) { return false; };

    struct Case {
        const char* name;
        std::function<cornice::Error()> run;
    };
    const std::vector<Case> cases = {
        {"clone",
         [&] {
             auto r = Clone(dir.path("second"), *service, FromAssetTitle("cancel-asset"), stop);
             return r ? cornice::Error() : r.error();
         }},
        {"rebase",
         [&] {
             auto r = Rebase(*repo, *service, HardSwitch, stop);
             return r ? cornice::Error() : r.error();
         }},
        {"commit",
         [&] {
             auto r = CommitWorkingCopy(*repo, *service, "never", {stop, /*force=*/true});
             return r ? cornice::Error() : r.error();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cornice::Error error = c.run();
        EXPECT_TRUE(error.Is(kErrCancelled)) << error.message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, base);
        EXPECT_EQ(ReadFile(root / ".cubbo-cli/repo_data"), metadata);
        EXPECT_EQ(ReadFile(root / "a.txt"), "one");
    }

    // Artifacts of the base revision (which has none) would not transfer anything: cancel
    // those of the newer revision, from a working copy at that revision.
    auto newer = Clone(dir.path("newer"), *service, FromAssetTitle("cancel-asset"));
    ASSERT_TRUE(newer) << newer.error().message();
    auto fetched = FetchArtifacts(*newer, *service, stop);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().Is(kErrCancelled)) << fetched.error().message();
    EXPECT_FALSE(fs::exists(fs::path(dir.path("newer")) / "artifacts/out.bin"));
}

}  // namespace
}  // namespace services::repository
