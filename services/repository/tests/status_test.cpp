// Local changes of a cloned working copy.

#include "services/repository/status.h"

#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// Clones a freshly seeded asset, changes its working tree directly on disk, then checks the status
// of every path against the revision that was cloned.
TEST(StatusTest, EditsRenamesDeletionsAndAdditions) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("status-asset", {{"kept.txt", "k"},
                              {"edited.txt", "e"},
                              {"edited-back.txt", "b"},
                              {"old/name.txt", "n"},
                              {"deleted.txt", "d"}});
    TempDir dir;
    const fs::path root = dir.path("status-asset");
    auto repo = Clone(root.string(), *service, FromAssetTitle("status-asset"));
    ASSERT_TRUE(repo) << repo.error().message();

    WriteFile(root / "edited.txt", "changed");
    WriteFile(root / "edited-back.txt", "changed");
    // Puts the seeded bytes back, so the file must count as untouched although it was written
    // twice since the clone.
    WriteFile(root / "edited-back.txt", "b");
    // The rename below does not create missing parent folders, so this one has to exist first.
    fs::create_directories(root / "new");
    // A move has no status of its own: the old key is expected as removed and the new one as new,
    // despite equal content.
    fs::rename(root / "old/name.txt", root / "new/name.txt");
    fs::remove(root / "deleted.txt");
    WriteFile(root / "added.txt", "a");
    // Not part of the working tree.
    WriteFile(root / "artifacts/out.bin", "x");

    auto status = Status(*repo);
    ASSERT_TRUE(status) << status.error().message();
    // Compares the whole map, so an extra key such as "/artifacts/out.bin" fails the test, as does
    // leaving out an untouched file.
    EXPECT_EQ(status->FilesStatus,
              (std::map<FileKey, DiffStatus>{{"/kept.txt", StatusUntouched},
                                             {"/edited.txt", StatusModified},
                                             {"/edited-back.txt", StatusUntouched},
                                             {"/old/name.txt", StatusRemoved},
                                             {"/new/name.txt", StatusNew},
                                             {"/deleted.txt", StatusRemoved},
                                             {"/added.txt", StatusNew}}));
    EXPECT_EQ(status->Yours, repo->BaseIndex);
}

}  // namespace
}  // namespace services::repository
