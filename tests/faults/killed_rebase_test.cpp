// The process is killed in the middle of a rebase: while downloading the new contents, and
// after the working tree was switched while the dependencies are being reinstalled. The working
// copy still opens and describes its old base, no content-store entry is incomplete, and the
// next rebase completes.

#include <gtest/gtest.h>

#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "tests/faults/fault_support.h"

namespace cubbo::faults {
namespace {

namespace repository = services::repository;

constexpr int kFiles = 24;

TEST(KilledRebase, WorkingCopyKeepsItsOldBaseAndTheNextRebaseCompletes) {
    auto& env = ServerEnvironment::Get();
    const struct {
        const char* title;
        bool addDependency;
        int stopAtFiles;  // files transferred when the process is killed
    } cases[] = {
        // Downloads come first, one per new content.
        {"killed-downloading", false, 3},
        // Then the working tree is switched, then the dependencies are downloaded.
        {"killed-installing", true, kFiles + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Tree old;
        for (int i = 0; i < 6; ++i)
            old["old-" + std::to_string(i) + ".txt"] = "old " + std::to_string(i);
        old["changed.txt"] = "before";
        const std::string first = env.Seed(c.title, old);
        TempDir dir;
        const std::string root = dir.path(c.title);
        {
            auto service = env.NewService();
            auto repo = repository::Clone(root, *service, repository::FromAssetTitle(c.title));
            ASSERT_TRUE(repo) << repo.error().message();
        }
        // The new revision drops the old files, changes one, adds many big ones and maybe a
        // dependency of a few files.
        Tree incoming = {{"changed.txt", "after"}};
        for (int i = 1; i < kFiles; ++i) {
            incoming["new/file-" + std::to_string(i) + ".bin"] = Filler(256 * 1024, 100 + i);
        }
        const std::string dependency = std::string(c.title) + "-dep";
        const Tree dependencyTree = {{"d1.txt", "d1"}, {"d2.txt", "d2"}, {"d3.txt", "d3"}};
        std::vector<std::string> deps;
        if (c.addDependency) {
            env.Seed(dependency, dependencyTree);
            deps.push_back(dependency);
        }
        const std::string second = env.Seed(c.title, incoming, deps);

        ChildProcess child({"rebase", root, env.server().url(), std::to_string(c.stopAtFiles)}, {});
        ASSERT_TRUE(child.ReadUntil("stopped\n")) << child.output();
        child.Kill();

        auto repo = repository::OpenRepo(root);
        ASSERT_TRUE(repo) << repo.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, first);
        ExpectContentStoreComplete(root);

        auto service = env.NewService();
        auto rebased = repository::Rebase(*repo, *service, repository::HardSwitch);
        ASSERT_TRUE(rebased) << rebased.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, second);
        EXPECT_EQ(ReadWorkingTree(root), incoming);
        if (c.addDependency) {
            EXPECT_EQ(ReadWorkingTree(fs::path(root) / "deps" / dependency), dependencyTree);
        }
        auto reopened = repository::OpenRepo(root);
        ASSERT_TRUE(reopened) << reopened.error().message();
        EXPECT_EQ(reopened->BaseIndex.RevisionId, second);
    }
}

}  // namespace
}  // namespace cubbo::faults
