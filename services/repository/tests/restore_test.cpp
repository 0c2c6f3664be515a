// Restoring files of a cloned working copy.

#include "services/repository/restore.h"

#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

TEST(RestoreTest, DeletedFileComesBackAndUnknownFilesAreRefused) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("restore-asset", {{"deep/er/file.txt", "content"}, {"top.txt", "top"}});
    TempDir dir;
    const fs::path root = dir.path("restore-asset");
    auto repo = Clone(root.string(), *service, FromAssetTitle("restore-asset"));
    ASSERT_TRUE(repo) << repo.error().message();

    fs::remove_all(root / "deep");
    ASSERT_TRUE(Restore(*repo, (root / "deep/er/file.txt").string()));
    EXPECT_EQ(ReadFile(root / "deep/er/file.txt"), "content");

    WriteFile(root / "top.txt", "edited");
    ASSERT_TRUE(Restore(*repo, (root / "top.txt").string()));
    EXPECT_EQ(ReadFile(root / "top.txt"), "top");

    WriteFile(root / "added.txt", "mine");
    const std::string added = (root / "added.txt").string();
    auto refused = Restore(*repo, added);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "file '" + added + "' not in index");
    EXPECT_EQ(ReadFile(root / "added.txt"), "mine");
}

// A store entry whose bytes are not the ones it is named after (same size, so nothing but the
// hash tells) is never put back: the file stays as the user left it, the entry is removed, and
// once the next update has downloaded it again the restore succeeds.
TEST(RestoreTest, DamagedStoreEntryIsNeverPutBack) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("restore-damaged", {{"c.txt", "the base"}});
    TempDir dir;
    const fs::path root = dir.path("restore-damaged");
    auto repo = Clone(root.string(), *service, FromAssetTitle("restore-damaged"));
    ASSERT_TRUE(repo) << repo.error().message();
    const std::string entry = *repo->contentFilePath(repo->BaseIndex.Files.at("/c.txt"));
    WriteFile(entry, "JUNK!!!!");
    WriteFile(root / "c.txt", "my edit");

    auto restored = Restore(*repo, (root / "c.txt").string());
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().Is(kErrStoreEntryDamaged)) << restored.error().message();
    EXPECT_EQ(ReadFile(root / "c.txt"), "my edit");
    EXPECT_FALSE(fs::exists(entry));

    auto rebased = Rebase(*repo, *service, SoftSwitch);
    ASSERT_TRUE(rebased) << rebased.error().message();
    ASSERT_TRUE(Restore(*repo, (root / "c.txt").string()));
    EXPECT_EQ(ReadFile(root / "c.txt"), "the base");
}

}  // namespace
}  // namespace services::repository
