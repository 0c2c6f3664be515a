// Working trees as users really have them, against the reference server: a root reached
// through a link, links inside the tree (to folders outside it), files turned into folders and
// back, user files named like the working copy's own folders, permission bits, and names that
// no revision may hold. The library never writes through a link, never removes what the user
// made, and a switch that stops part way can always be retried.


#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/confined_dir.h"
#include "services/repository/rebase.h"
#include "services/repository/remote_index.h"
#include "services/repository/restore.h"
#include "services/repository/status.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// The working tree as files and their contents ("deps", "artifacts" and the metadata folder
// left out), and the links in it with their targets.
Tree TreeOf(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it.depth() == 0 && (rel == ".cubbo-cli" || rel == "deps" || rel == "artifacts")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            tree[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            tree[rel] = ReadFile(it->path()).value_or("");
        }
    }
    return tree;
}

std::vector<FileKey> Sorted(std::vector<FileKey> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

unsigned ModeOf(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

class TreeOdditiesTest : public ::testing::Test {
  protected:
    // Seeds title with tree and clones it into a folder of its own.
    Repo CloneOf(const std::string& title, const Tree& tree,
                 const std::vector<std::string>& deps = {}) {
        env_.Seed(title, tree, deps);
        root_ = dir_.path(title);
        auto repo = Clone(root_.string(), *service_, FromAssetTitle(title));
        if (!repo) throw std::runtime_error(repo.error().message());
        return *repo;
    }

    ServerEnvironment& env_ = ServerEnvironment::Get();
    std::shared_ptr<services::cubbo::CubboService> service_ = env_.NewService();
    TempDir dir_;
    fs::path root_;
};

// A working copy moved elsewhere and reached through a link at its old place: every operation
// sees and changes the real folder's files.
TEST_F(TreeOdditiesTest, RootReachedThroughALinkIsTheWorkingCopy) {
    CloneOf("linked-root", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const fs::path real = dir_.path("elsewhere");
    fs::rename(root_, real);
    fs::create_directory_symlink(real, root_);

    auto repo = OpenRepo(root_.string());
    ASSERT_TRUE(repo) << repo.error().message();
    auto status = Status(*repo);
    ASSERT_TRUE(status) << status.error().message();
    for (const auto& [key, s] : status->FilesStatus) EXPECT_EQ(s, StatusUntouched) << key;
    EXPECT_EQ(status->FilesStatus.size(), 2u);

    WriteFile(real / "a.txt", "a2");
    auto revision = CommitWorkingCopy(*repo, *service_, "through the link");
    ASSERT_TRUE(revision) << revision.error().message();
    auto latest = RemoteIndex(*repo, *service_);
    ASSERT_TRUE(latest) << latest.error().message();
    EXPECT_EQ(latest->Files.size(), 2u);

    env_.Seed("linked-root", {{"a.txt", "a2"}, {"sub/b.txt", "b2"}, {"c.txt", "c"}});
    ASSERT_TRUE(Rebase(*repo, *service_, HardSwitch));
    EXPECT_EQ(TreeOf(real), (Tree{{"a.txt", "a2"}, {"sub/b.txt", "b2"}, {"c.txt", "c"}}));
    EXPECT_TRUE(fs::is_symlink(root_));
}

// Files that become folders and folders that become files apply on a clean tree under both
// switch types; a folder holding the user's files, or a user's file, in the way is kept and
// recorded as a conflict. A switch stopped part way (here by a cancel) succeeds when retried.
TEST_F(TreeOdditiesTest, FilesAndFoldersSwapAndAStoppedSwitchCanBeRetried) {
    const Tree base = {{"x", "a file"},
                       {"y/deep/f.txt", "in a folder"},
                       {"z/f.txt", "in a folder"},
                       {"keep.txt", "k"}};
    const Tree incoming = {{"x/inner.txt", "now a folder"},
                           {"y", "now a file"},
                           {"z", "now a file"},
                           {"w/f.txt", "a new folder"},
                           {"keep.txt", "k"}};
    for (SwitchType type : {HardSwitch, SoftSwitch}) {
        for (bool stopFirst : {false, true}) {
            SCOPED_TRACE(std::string(type == HardSwitch ? "hard" : "soft") +
                         (stopFirst ? ", stopped once" : ""));
            const std::string title = std::string("swap-") + (type == HardSwitch ? "h" : "s") +
                                      (stopFirst ? "-stopped" : "");
            Repo repo = CloneOf(title, base);
            // The user's own files in the way: one in a folder that becomes a file, and a file
            // where a folder comes.
            WriteFile(root_ / "z/mine.txt", "mine");
            WriteFile(root_ / "w", "my file called w");
            env_.Seed(title, incoming);

            if (stopFirst) {
                // Once every download is done, each report is a step of the switch: three
                // removals, a file blocked by the user's, one copy, then the user cancels.
                int steps = 0;
                auto stopped = Rebase(repo, *service_, type, [&](const TransferProgress& p) {
                    return p.filesDone < p.filesTotal || ++steps < 7;
                });
                ASSERT_FALSE(stopped);
                EXPECT_TRUE(stopped.error().Is(kErrCancelled)) << stopped.error().message();
            }
            auto conflicts = Rebase(repo, *service_, type);
            ASSERT_TRUE(conflicts) << conflicts.error().message();
            EXPECT_EQ(Sorted(conflicts->BothModified), (std::vector<FileKey>{"/w/f.txt", "/z"}));
            EXPECT_TRUE(conflicts->RemovedByRemote.empty());
            EXPECT_EQ(TreeOf(root_), (Tree{{"x/inner.txt", "now a folder"},
                                           {"y", "now a file"},
                                           {"z/mine.txt", "mine"},
                                           {"w", "my file called w"},
                                           {"keep.txt", "k"}}));
        }
    }
}

// Links inside the tree, to a folder outside it and to a file outside it: no switch, restore,
// artifacts fetch or dependency install creates, replaces or removes anything through them.
TEST_F(TreeOdditiesTest, NothingIsWrittenThroughALinkInsideTheTree) {
    const fs::path outside = dir_.path("outside");
    const Tree outsideTree = {{"f.txt", "outside f"}, {"victim.txt", "outside victim"}};
    TempDir files;
    WriteFile(files.path("out.bin"), "artifact");
    for (SwitchType type : {HardSwitch, SoftSwitch}) {
        SCOPED_TRACE(type == HardSwitch ? "hard" : "soft");
        fs::remove_all(outside);
        WriteTree(outside, outsideTree);
        const std::string title = std::string("links-") + (type == HardSwitch ? "h" : "s");
        env_.Seed(title + "-dep", {{"lib.txt", "lib"}});
        Repo repo = CloneOf(title, {{"sub/f.txt", "f"}, {"keep.txt", "k"}});
        fs::remove_all(root_ / "sub");
        fs::create_directory_symlink(outside, root_ / "sub");      // a folder of the tree
        fs::create_directory_symlink(outside, root_ / "lnk");      // a link of the user's
        fs::remove(root_ / "keep.txt");
        fs::create_symlink(outside / "victim.txt", root_ / "keep.txt");  // a file of the tree

        // The next revision removes sub/f.txt, changes keep.txt, writes into lnk/ and brings a
        // dependency and an artifact.
        env_.Seed(title, {{"keep.txt", "k2"}, {"lnk/new.txt", "n"}, {"sub/g.txt", "g"}},
                  {title + "-dep"}, {"out.bin=" + files.path("out.bin")});
        auto conflicts = Rebase(repo, *service_, type);
        ASSERT_TRUE(conflicts) << conflicts.error().message();
        EXPECT_EQ(Sorted(conflicts->BothModified),
                  (std::vector<FileKey>{"/keep.txt", "/lnk/new.txt", "/sub/g.txt"}));
        EXPECT_EQ(TreeOf(outside), outsideTree);

        auto restored = Restore(repo, (root_ / "sub/g.txt").string());
        ASSERT_FALSE(restored);
        EXPECT_TRUE(restored.error().Is(kErrInTheWay)) << restored.error().message();

        // The root's own folders as links: refused, never followed.
        for (const char* name : {"artifacts", "deps"}) {
            SCOPED_TRACE(name);
            fs::remove_all(root_ / name);
            fs::create_directory_symlink(outside, root_ / name);
        }
        auto fetched = FetchArtifacts(repo, *service_);
        ASSERT_FALSE(fetched);
        EXPECT_TRUE(fetched.error().Is(kErrReservedName)) << fetched.error().message();
        env_.Seed(title + "-dep", {{"lib.txt", "lib2"}});
        env_.Seed(title, {{"keep.txt", "k3"}}, {title + "-dep"});
        auto rebased = Rebase(repo, *service_, type);
        ASSERT_FALSE(rebased);
        EXPECT_TRUE(rebased.error().Is(kErrReservedName)) << rebased.error().message();
        EXPECT_EQ(TreeOf(outside), outsideTree);
    }
}

// A user's file called "deps" or "artifacts" at the root is never removed to make room for the
// folder of that name, and no revision may hold one.
TEST_F(TreeOdditiesTest, UserFilesNamedLikeTheRootFoldersStay) {
    TempDir files;
    WriteFile(files.path("out.bin"), "artifact");
    env_.Seed("reserved-dep", {{"lib.txt", "lib"}});
    Repo repo = CloneOf("reserved", {{"a.txt", "a"}});
    WriteFile(root_ / "deps", "my notes about dependencies");
    WriteFile(root_ / "artifacts", "my list of artifacts");
    env_.Seed("reserved", {{"a.txt", "a"}}, {"reserved-dep"}, {"out.bin=" + files.path("out.bin")});

    auto rebased = Rebase(repo, *service_, HardSwitch);
    ASSERT_FALSE(rebased);
    EXPECT_TRUE(rebased.error().Is(kErrReservedName)) << rebased.error().message();
    EXPECT_NE(rebased.error().message().find((root_ / "deps").string()), std::string::npos);

    fs::rename(root_ / "deps", root_ / "deps.txt");
    ASSERT_TRUE(Rebase(repo, *service_, HardSwitch));
    auto fetched = FetchArtifacts(repo, *service_);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().Is(kErrReservedName)) << fetched.error().message();
    EXPECT_EQ(ReadFile(root_ / "artifacts"), "my list of artifacts");

    fs::remove_all(root_ / "deps");
    WriteFile(root_ / "deps", "notes again");
    auto committed = CommitWorkingCopy(repo, *service_, "with a file called deps");
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().Is(kErrReservedName)) << committed.error().message();
    EXPECT_EQ(ReadFile(root_ / "deps"), "notes again");
}

TEST_F(TreeOdditiesTest, PermissionBitsSurviveUpdatesAndRestores) {
    Repo repo = CloneOf("modes", {{"run.sh", "v1"}, {"data.txt", "d1"}});
    fs::permissions(root_ / "run.sh", fs::perms(0755));
    fs::permissions(root_ / "data.txt", fs::perms(0600));
    env_.Seed("modes", {{"run.sh", "v2"}, {"data.txt", "d2"}});
    ASSERT_TRUE(Rebase(repo, *service_, HardSwitch));
    EXPECT_EQ(ReadFile(root_ / "run.sh"), "v2");
    EXPECT_EQ(ModeOf(root_ / "run.sh"), 0755u);
    EXPECT_EQ(ModeOf(root_ / "data.txt"), 0600u);

    WriteFile(root_ / "run.sh", "edited");
    ASSERT_TRUE(Restore(repo, (root_ / "run.sh").string()));
    EXPECT_EQ(ReadFile(root_ / "run.sh"), "v2");
    EXPECT_EQ(ModeOf(root_ / "run.sh"), 0755u);
}

// Names that are not valid UTF-8 or hold control characters are refused by a commit, named
// with escapes, before anything is sent; other names, however unusual, go through unchanged.
TEST_F(TreeOdditiesTest, CommitRefusesNamesNoRevisionCanCarry) {
    Repo repo = CloneOf("odd-names", {{"a.txt", "a"}});
    const std::string latest = repo.BaseIndex.RevisionId;
    struct Case {
        std::string name;
        std::string shown;  // how the error names it
    };
    const std::vector<Case> cases = {
        {"latin1-\xe9t\xe9.txt", "\"/latin1-\\xe9t\\xe9.txt\""},
        {"crlf\r\nContent-Type: text/html.txt", "\"/crlf\\r\\nContent-Type: text/html.txt\""},
        {"tab\t.txt", "\"/tab\\t.txt\""},
        {"escape\x1b[31m.txt", "\"/escape\\x1b[31m.txt\""},
        {"c1-\xc2\x85.txt", "\"/c1-\\u0085.txt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        WriteFile(root_ / c.name, "odd");
        auto committed = CommitWorkingCopy(repo, *service_, "odd");
        ASSERT_FALSE(committed);
        EXPECT_TRUE(committed.error().Is(kErrBadFileName)) << committed.error().message();
        EXPECT_NE(committed.error().message().find(c.shown), std::string::npos)
            << committed.error().message();
        auto remote = RemoteIndex(repo, *service_);
        ASSERT_TRUE(remote) << remote.error().message();
        EXPECT_EQ(remote->RevisionId, latest);
        fs::remove(root_ / c.name);
    }

    const std::string unusual = "ünïcødé 文件 \"quoted\" \\ back.txt";
    WriteFile(root_ / unusual, "fine");
    auto committed = CommitWorkingCopy(repo, *service_, "unusual");
    ASSERT_TRUE(committed) << committed.error().message();
    auto remote = RemoteIndex(repo, *service_);
    ASSERT_TRUE(remote) << remote.error().message();
    EXPECT_EQ(remote->Files.count("/" + unusual), 1u);
}

}  // namespace
}  // namespace services::repository
