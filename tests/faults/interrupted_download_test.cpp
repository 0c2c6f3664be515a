// The file server drops the connection in the middle of a download, during a clone and during
// a rebase: the error reaches the caller, no content-store entry counts as complete that is
// not, the metadata file keeps the old base, and the next rebase after the server is back
// succeeds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/status.h"
#include "tests/faults/fault_proxy.h"
#include "tests/faults/fault_support.h"

namespace cubbo::faults {
namespace {

namespace repository = services::repository;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Large enough that a cut transfer still delivers 262144 bytes, a substantial partial file that
// must not end up under a finished entry's name.
constexpr std::size_t kBig = 512 * 1024;

// The cut is active before the clone starts, but it affects only "/files/" requests. Queries still
// get through, so the clone gets as far as its downloads and fails there.
TEST(InterruptedDownload, CloneFailsAndLeavesNoIncompleteContent) {
    auto& env = ServerEnvironment::Get();
    env.Seed("cut-clone", {{"small.txt", "small"}, {"big.bin", Filler(kBig, 1)}});
    FaultProxy proxy(env.server().url());
    proxy.SetMode(FaultProxy::Mode::CutDownloads);
    auto service = env.NewService(proxy.url());

    TempDir dir;
    const std::string root = dir.path("cut-clone");
    auto repo = repository::Clone(root, *service, repository::FromAssetTitle("cut-clone"));

    ASSERT_FALSE(repo) << "a clone whose downloads were cut off succeeded";
    EXPECT_THAT(repo.error().message(), Not(IsEmpty()));
    // Ties the failure to a cut download; without this, an unrelated earlier error would also
    // satisfy the checks above.
    EXPECT_GE(proxy.cutDownloads(), 1);
    // Without the metadata file, the failed clone cannot pass for a finished working copy.
    EXPECT_FALSE(fs::exists(fs::path(root) / ".cubbo-cli/repo_data"));
    ExpectContentStoreComplete(root);
}

TEST(InterruptedDownload, RebaseFailsKeepsTheOldBaseAndSucceedsOnceTheServerIsBack) {
    auto& env = ServerEnvironment::Get();
    // Seed returns the revision's id, which is compared with the working copy's base later on.
    const std::string first = env.Seed("cut-rebase", {{"a.txt", "one"}, {"keep.txt", "keep"}});
    FaultProxy proxy(env.server().url());
    auto service = env.NewService(proxy.url());

    TempDir dir;
    const std::string root = dir.path("cut-rebase");
    // The proxy is still in its initial Pass mode, so this clone completes and gives the rebase a
    // sound base.
    auto cloned = repository::Clone(root, *service, repository::FromAssetTitle("cut-rebase"));
    ASSERT_TRUE(cloned) << cloned.error().message();
    // Kept as raw content, so that even a rewrite that leaves the base revision alone would show
    // up after the failed rebase.
    const auto metadataBefore = ReadFile(fs::path(root) / ".cubbo-cli/repo_data");

    // Covers a changed file, an unchanged one and two new ones. The different filler seeds give
    // the big files separate contents, so neither can stand in for the other.
    const Tree second = {{"a.txt", "two"},
                         {"keep.txt", "keep"},
                         {"big-1.bin", Filler(kBig, 2)},
                         {"big-2.bin", Filler(kBig, 3)}};
    const std::string secondId = env.Seed("cut-rebase", second);

    proxy.SetMode(FaultProxy::Mode::CutDownloads);
    {
        auto repo = repository::OpenRepo(root);
        ASSERT_TRUE(repo) << repo.error().message();
        auto rebased = repository::Rebase(*repo, *service, repository::HardSwitch);
        ASSERT_FALSE(rebased) << "a rebase whose downloads were cut off succeeded";
        EXPECT_THAT(rebased.error().message(), Not(IsEmpty()));
    }
    EXPECT_GE(proxy.cutDownloads(), 1);
    ExpectContentStoreComplete(root);
    EXPECT_EQ(ReadFile(fs::path(root) / ".cubbo-cli/repo_data"), metadataBefore);
    {
        // Opened afresh from disk, because the object used by the failed rebase could hold a state
        // that was never saved. It also shows that the metadata can still be read.
        auto repo = repository::OpenRepo(root);
        ASSERT_TRUE(repo) << repo.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, first);
    }

    // The same service and folder are used again, so the retry has to cope with whatever the
    // failed attempt left behind.
    proxy.SetMode(FaultProxy::Mode::Pass);
    auto repo = repository::OpenRepo(root);
    ASSERT_TRUE(repo) << repo.error().message();
    auto rebased = repository::Rebase(*repo, *service, repository::HardSwitch);
    ASSERT_TRUE(rebased) << rebased.error().message();
    // Rebase updates the caller's repo object in place, so the new base is visible without
    // reopening.
    EXPECT_EQ(repo->BaseIndex.RevisionId, secondId);
    // Comparing whole trees catches leftover files as well as missing or wrong ones.
    EXPECT_EQ(ReadWorkingTree(root), second);
    ExpectContentStoreComplete(root);
    auto status = repository::Status(*repo);
    ASSERT_TRUE(status) << status.error().message();
    // The new base must also agree with the files on disk; a stale index would report some of them
    // as changed.
    for (const auto& [key, s] : status->FilesStatus) {
        EXPECT_EQ(s, repository::StatusUntouched) << key;
    }
}

}  // namespace
}  // namespace cubbo::faults
