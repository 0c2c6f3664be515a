// The content store after the system went down while entries were not yet on disk: entries
// that do not match their name are dropped before anything trusts them.

#include "services/repository/store_recovery.h"

#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/restore.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

class StoreRecoveryTest : public ::testing::Test {
  protected:
    // A clone of {a.txt, b.txt}, then what a power loss can leave: a.txt's store entry empty,
    // the record of unsynced writes from an earlier start of the system.
    void CloneAndLoseTheStore(const std::string& title) {
        env_.Seed(title, {{"a.txt", "shared content"}, {"b.txt", "b"}});
        root_ = dir_.path(title);
        auto repo = Clone(root_.string(), *service_, FromAssetTitle(title));
        ASSERT_TRUE(repo) << repo.error().message();
        repo_ = std::move(*repo);
        record_ = fs::path(repo_.metadataDir()) / kStoreUnsyncedFileName;
        ASSERT_TRUE(fs::exists(record_));  // written by the clone

        WriteFile(record_, "boot of an earlier start\n");
        entry_ = *repo_.contentFilePath(repo_.BaseIndex.Files.at("/a.txt"));
        WriteFile(entry_, "");
    }

    ServerEnvironment& env_ = ServerEnvironment::Get();
    std::shared_ptr<services::cubbo::CubboService> service_ = env_.NewService();
    TempDir dir_;
    fs::path root_, record_;
    std::string entry_;
    Repo repo_;
};

TEST_F(StoreRecoveryTest, AnUpdateFetchesAgainWhatWasLost) {
    CloneAndLoseTheStore("recovery-update");
    // The new revision has a.txt's content under a second name as well.
    env_.Seed("recovery-update",
              {{"a.txt", "shared content"}, {"b.txt", "b"}, {"c.txt", "shared content"}});
    auto rebased = Rebase(repo_, *service_, HardSwitch);
    ASSERT_TRUE(rebased) << rebased.error().message();
    EXPECT_EQ(ReadFile(root_ / "c.txt"), "shared content");
    EXPECT_EQ(ReadFile(entry_), "shared content");
    // Checked once; the record now names this start (the update downloaded again).
    EXPECT_NE(ReadFile(record_), "boot of an earlier start\n");
}

TEST_F(StoreRecoveryTest, ARestoreNeverWritesWhatWasLost) {
    CloneAndLoseTheStore("recovery-restore");
    WriteFile(root_ / "a.txt", "edited");
    EXPECT_FALSE(Restore(repo_, (root_ / "a.txt").string()));
    EXPECT_EQ(ReadFile(root_ / "a.txt"), "edited");
    EXPECT_FALSE(fs::exists(entry_));
    // The whole entries stay.
    EXPECT_EQ(ReadFile(*repo_.contentFilePath(repo_.BaseIndex.Files.at("/b.txt"))), "b");
    EXPECT_FALSE(fs::exists(record_));
}

// Within one start of the system the store is whole: operations after the first find the record
// of their own start and check nothing (where the start could not be told, each would re-hash
// the whole store).
TEST(StoreRecovery, WithinOneStartTheStoreIsCheckedNoMore) {
    ServerEnvironment& env = ServerEnvironment::Get();
    env.Seed("recovery-same-start", {{"a.txt", "a"}});
    TempDir dir;
    const fs::path root = dir.path("recovery-same-start");
    auto repo = Clone(root.string(), *env.NewService(), FromAssetTitle("recovery-same-start"));
    ASSERT_TRUE(repo) << repo.error().message();
    const fs::path record = fs::path(repo->metadataDir()) / kStoreUnsyncedFileName;
    const std::string written = ReadFile(record).value_or("");
    EXPECT_EQ(written.rfind("boot ", 0), 0u) << written;

    WriteFile(root / "a.txt", "edited");
    ASSERT_TRUE(Restore(*repo, (root / "a.txt").string()));
    EXPECT_EQ(ReadFile(root / "a.txt"), "a");
    EXPECT_EQ(ReadFile(record), written);
}

}  // namespace
}  // namespace services::repository
