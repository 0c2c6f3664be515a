// Restoring files of a cloned working copy.

#include "services/repository/restore.h"

#include <gtest/gtest.h>

#include "services/repository/clone.h"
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

}  // namespace
}  // namespace services::repository
