// One process at a time changes a working copy: the operations that change it refuse while
// another holds its lock, and refuse a Repo read before another process moved its base.

#include "services/repository/working_copy_lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/rebase.h"
#include "services/repository/remote_index.h"
#include "services/repository/restore.h"
#include "services/repository/saved_versions.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// Every file under root, metadata folder and content store included, with its content.
Tree Snapshot(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), root).generic_string()] = *ReadFile(entry.path());
        }
    }
    return tree;
}

struct Operation {
    std::string name;
    std::function<cornice::Error(Repo&, const services::cubbo::CubboService&)> run;
};

template <typename T>
cornice::Error ErrorOf(const cornice::Result<T>& result) {
    return result ? cornice::Error("succeeded") : result.error();
}

// Each would change the working copy: the server has a newer revision, a.txt is edited,
// c.txt is new.
std::vector<Operation> Operations(const fs::path& root) {
    return {
        {"Rebase", [](Repo& repo,
                      const auto& service) { return ErrorOf(Rebase(repo, service, HardSwitch)); }},
        {"CommitWorkingCopy",
         [](Repo& repo, const auto& service) {
             CommitOptions options;
             options.force = true;
             return ErrorOf(CommitWorkingCopy(repo, service, "mine", options));
         }},
        {"Restore",
         [root](Repo& repo, const auto&) {
             return ErrorOf(Restore(repo, (root / "a.txt").string()));
         }},
        {"FetchArtifacts",
         [](Repo& repo, const auto& service) { return ErrorOf(FetchArtifacts(repo, service)); }},
        {"PutBackSavedVersion",
         [](Repo& repo, const auto&) {
             return ErrorOf(PutBackSavedVersion(repo, "20260316T154512Z", "/a.txt"));
         }},
    };
}

// A working copy of title one revision behind the server, with a.txt edited and c.txt added.
Repo Prepare(const std::string& title, const fs::path& root,
             const services::cubbo::CubboService& service) {
    auto& env = ServerEnvironment::Get();
    env.Seed(title, {{"a.txt", "one"}, {"b.txt", "b"}});
    auto repo = Clone(root.string(), service, FromAssetTitle(title));
    if (!repo) throw std::runtime_error(repo.error().message());
    env.Seed(title, {{"a.txt", "two"}, {"b.txt", "b"}});
    WriteFile(root / "a.txt", "edited");
    WriteFile(root / "c.txt", "new");
    return *repo;
}

TEST(WorkingCopyLockTest, ChangesWaitForTheHolderToLetGo) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir dir;
    const fs::path root = dir.path("lock-busy");
    Repo repo = Prepare("lock-busy", root, *service);
    const RevisionUUID latest = RemoteIndex(repo, *service)->RevisionId;

    std::optional<WorkingCopyLock> held;
    {
        auto lock = WorkingCopyLock::Take(repo);
        ASSERT_TRUE(lock) << lock.error().message();
        held.emplace(std::move(*lock));
    }
    const Tree before = Snapshot(root);
    const Repo read = repo;
    for (const Operation& op : Operations(root)) {
        SCOPED_TRACE(op.name);
        cornice::Error error = op.run(repo, *service);
        EXPECT_TRUE(error.Is(kErrWorkingCopyBusy)) << error.message();
        EXPECT_EQ(error.message(), "another process is changing the working copy '" +
                                       root.string() + "'; run the command again once it is done");
        EXPECT_EQ(Snapshot(root), before);
        EXPECT_TRUE(repo == read);
    }
    EXPECT_EQ(RemoteIndex(repo, *service)->RevisionId, latest);

    held.reset();
    ASSERT_TRUE(Restore(repo, (root / "a.txt").string()));
    EXPECT_EQ(ReadFile(root / "a.txt"), "one");
    auto rebased = Rebase(repo, *service, HardSwitch);
    ASSERT_TRUE(rebased) << rebased.error().message();
    EXPECT_EQ(repo.BaseIndex.RevisionId, latest);
    EXPECT_EQ(ReadFile(root / "a.txt"), "two");
    auto committed = CommitWorkingCopy(repo, *service, "mine");
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(RemoteIndex(repo, *service)->RevisionId, *committed);
}

// Another process updated the working copy after this Repo was read: acting on the old base
// would put its files back under the new base's name (or commit them as if they were new).
TEST(WorkingCopyLockTest, RepoReadBeforeAnotherProcessChangedItIsRefused) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir dir;
    const fs::path root = dir.path("lock-stale");
    Repo stale = Prepare("lock-stale", root, *service);

    auto other = OpenRepo(root.string());
    ASSERT_TRUE(other) << other.error().message();
    auto rebased = Rebase(*other, *service, SoftSwitch);
    ASSERT_TRUE(rebased) << rebased.error().message();
    ASSERT_NE(other->BaseIndex.RevisionId, stale.BaseIndex.RevisionId);

    const Tree before = Snapshot(root);
    const Repo read = stale;
    for (const Operation& op : Operations(root)) {
        SCOPED_TRACE(op.name);
        cornice::Error error = op.run(stale, *service);
        EXPECT_TRUE(error.Is(kErrWorkingCopyChanged)) << error.message();
        EXPECT_EQ(error.message(), "the working copy '" + root.string() +
                                       "' was changed by another process meanwhile; run the "
                                       "command again");
        EXPECT_EQ(Snapshot(root), before);
        EXPECT_TRUE(stale == read);
    }
    EXPECT_EQ(RemoteIndex(*other, *service)->RevisionId, other->BaseIndex.RevisionId);
}

}  // namespace
}  // namespace services::repository
