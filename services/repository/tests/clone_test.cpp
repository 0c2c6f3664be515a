// Cloning and rebasing against the reference server.

#include "services/repository/clone.h"

#include <gtest/gtest.h>

#include "services/repository/file_utils.h"
#include "services/repository/rebase.h"
#include "services/repository/remote_index.h"
#include "services/repository/status.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;
using cornice::Result;

// Gives "" for a missing path or anything that is not a link, so a comparison fails with a
// readable mismatch. symlink_status looks at the link itself, so a link whose target is gone still
// yields that target. The error_code overloads report failures without throwing.
std::string LinkTarget(const fs::path& link) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return "";
    return fs::read_symlink(link, ec).string();
}

// The dependencies form a diamond: clone-top needs clone-mid and clone-other, and both need
// clone-leaf. That is four dependency edges but only three distinct assets to install.
TEST(CloneTest, NestedAndSharedDependenciesAreInstalledOnceAndLinked) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("clone-leaf", {{"leaf.txt", "leaf"}});
    env.Seed("clone-mid", {{"mid.txt", "mid"}}, {"clone-leaf"});
    env.Seed("clone-other", {{"other.txt", "other"}}, {"clone-leaf"});
    const std::string revision =
        env.Seed("clone-top", {{"top.txt", "top"}, {"sub/inner.txt", "inner"}},
                 {"clone-mid", "clone-other"});

    TempDir dir;
    const std::string root = dir.path("clone-top");
    auto repo = Clone(root, *service, FromAssetTitle("clone-top"));
    ASSERT_TRUE(repo) << repo.error().message();

    EXPECT_EQ(repo->RootDir, root);
    EXPECT_EQ(repo->AssetTitle, "clone-top");
    EXPECT_FALSE(repo->AssetID.empty());
    EXPECT_EQ(repo->ServerURL, env.server().url());
    EXPECT_EQ(repo->BaseIndex.RevisionId, revision);
    // Only direct dependencies are recorded here. clone-leaf is reached through the other two and
    // is not counted.
    EXPECT_EQ(repo->BaseIndex.Deps.size(), 2u);
    EXPECT_EQ(ReadFile(fs::path(root) / "top.txt"), "top");
    EXPECT_EQ(ReadFile(fs::path(root) / "sub/inner.txt"), "inner");

    // The links are compared with full paths below this folder, so every install is a sibling
    // here, however deep its asset sits in the dependency graph.
    const fs::path installs = fs::path(root) / ".cubbo-cli/deps";
    // One root "deps" folder with one link per direct dependency.
    EXPECT_EQ(LinkTarget(fs::path(root) / "deps/clone-mid"), (installs / "clone-mid").string());
    EXPECT_EQ(LinkTarget(fs::path(root) / "deps/clone-other"), (installs / "clone-other").string());
    EXPECT_EQ(ReadFile(fs::path(root) / "deps/clone-mid/mid.txt"), "mid");
    // The shared dependency has one install folder, linked from both parents.
    EXPECT_EQ(LinkTarget(installs / "clone-mid/deps/clone-leaf"),
              (installs / "clone-leaf").string());
    EXPECT_EQ(LinkTarget(installs / "clone-other/deps/clone-leaf"),
              (installs / "clone-leaf").string());
    // This path crosses two links: deps/clone-other leads to its install folder, and the
    // deps/clone-leaf inside that leads to the shared install.
    EXPECT_EQ(ReadFile(fs::path(root) / "deps/clone-other/deps/clone-leaf/leaf.txt"), "leaf");
    // Counts clone-mid, clone-other and clone-leaf. A second copy of the shared leaf would make it
    // 4.
    int installed = 0;
    for (const auto& entry : fs::directory_iterator(installs))
        installed += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(installed, 3);

    // The metadata file reads back as the Repo the clone returned.
    auto opened = OpenRepo(root);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, *repo);

    // Nothing is a local change right after a clone.
    auto status = Status(*opened);
    ASSERT_TRUE(status);
    for (const auto& [key, s] : status->FilesStatus) EXPECT_EQ(s, StatusUntouched) << key;
}

// cycle-a needs cycle-b, which needs cycle-a again. The clone has to finish and still give both
// levels their files.
TEST(CloneTest, DependencyCyclesEnd) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("cycle-a", {{"a.txt", "a"}});
    env.Seed("cycle-b", {{"b.txt", "b"}}, {"cycle-a"});
    // The cycle is closed by a second revision, because cycle-a has to exist before cycle-b can
    // name it.
    env.Seed("cycle-a", {{"a.txt", "a2"}}, {"cycle-b"});

    TempDir dir;
    const std::string root = dir.path("cycle-a");
    auto repo = Clone(root, *service, FromAssetTitle("cycle-a"));
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(ReadFile(fs::path(root) / "deps/cycle-b/b.txt"), "b");
    // The nested copy holds "a2", the second revision's text, although cycle-b was seeded while
    // cycle-a still held "a".
    EXPECT_EQ(ReadFile(fs::path(root) / "deps/cycle-b/deps/cycle-a/a.txt"), "a2");
}

// Dependencies are reinstalled, all of them, only when one of them changed.
TEST(RebaseTest, DependencyChangeReinstallsEveryDependency) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("rebase-dep-a", {{"a.txt", "a1"}});
    env.Seed("rebase-dep-b", {{"b.txt", "b"}});
    env.Seed("rebase-top", {{"t.txt", "t1"}}, {"rebase-dep-a", "rebase-dep-b"});

    TempDir dir;
    const fs::path root = dir.path("rebase-top");
    auto repo = Clone(root.string(), *service, FromAssetTitle("rebase-top"));
    ASSERT_TRUE(repo) << repo.error().message();
    // The marker detects a reinstall: it survives as long as the install folder is left alone. It
    // sits in rebase-dep-b, which gets no new revision in this test, so its loss later proves that
    // unchanged dependencies are reinstalled too.
    const fs::path marker = root / ".cubbo-cli/deps/rebase-dep-b/left-by-user.txt";
    WriteFile(marker, "x");

    // Same dependencies: nothing on disk is touched, not even a deleted install folder.
    env.Seed("rebase-top", {{"t.txt", "t2"}}, {"rebase-dep-a", "rebase-dep-b"});
    // The decision to reinstall has to come from comparing the dependencies of the two revisions,
    // not from looking at the disk, so this folder must still be missing after the rebase.
    fs::remove_all(root / ".cubbo-cli/deps/rebase-dep-a");
    // t.txt has no local change, so the incoming "t2" meets no conflict and HardSwitch has nothing
    // of the user's to override there.
    auto same = Rebase(*repo, *service, HardSwitch);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(ReadFile(root / "t.txt"), "t2");
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(root / ".cubbo-cli/deps/rebase-dep-a"));

    // A new revision of one dependency: every dependency is installed afresh.
    env.Seed("rebase-dep-a", {{"a.txt", "a2"}});
    // t.txt keeps the text "t2" from the previous revision, so the new revision of rebase-dep-a is
    // what sets off the reinstall.
    const std::string revision =
        env.Seed("rebase-top", {{"t.txt", "t2"}}, {"rebase-dep-a", "rebase-dep-b"});
    auto changed = Rebase(*repo, *service, HardSwitch);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(repo->BaseIndex.RevisionId, revision);
    EXPECT_EQ(ReadFile(root / "deps/rebase-dep-a/a.txt"), "a2");
    EXPECT_EQ(ReadFile(root / "deps/rebase-dep-b/b.txt"), "b");
    EXPECT_FALSE(fs::exists(marker));
    auto opened = OpenRepo(root.string());
    ASSERT_TRUE(opened);
    // The rebase has to update the Repo in memory and the metadata file alike. If they differed,
    // the next command to open the repo would start from the wrong base.
    EXPECT_EQ(opened->BaseIndex, repo->BaseIndex);
}

// An asset that was created but has no revision can still be cloned. The result is a working repo
// with an empty base index, not an error.
TEST(CloneTest, AssetWithoutRevisions) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    auto created = service->CreateAsset("clone-empty");
    ASSERT_TRUE(created) << created.error().message();

    TempDir dir;
    const std::string root = dir.path("clone-empty");
    auto repo = Clone(root, *service, FromAssetTitle("clone-empty"));
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(repo->AssetID, created->Id);
    EXPECT_EQ(repo->BaseIndex, NewRevisionIndex());
    // The content store and the install folder are made even with nothing to put in them. The root
    // "deps" folder is not, as there is no dependency to link.
    EXPECT_TRUE(fs::is_directory(fs::path(root) / ".cubbo-cli/content"));
    EXPECT_TRUE(fs::is_empty(fs::path(root) / ".cubbo-cli/content"));
    EXPECT_TRUE(fs::is_directory(fs::path(root) / ".cubbo-cli/deps"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "deps"));

    auto opened = OpenRepo(root);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, *repo);
}

// Even an empty folder counts as taken, and the refusal must leave it as it was.
TEST(CloneTest, ExistingTargetIsRefused) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir dir;
    fs::create_directory(dir.path("taken"));
    // This test seeds no asset of that title, and the error is still the one about the folder: the
    // target is checked before a missing asset can be reported.
    auto repo = Clone(dir.path("taken"), *service, FromAssetTitle("anything"));
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().message(), "'" + dir.path("taken") + "' already exists");
    EXPECT_TRUE(fs::is_empty(dir.path("taken")));
}

TEST(CloneTest, UnknownAssetFailsWithTheServiceError) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    TempDir dir;
    auto repo = Clone(dir.path("nope"), *service, FromAssetTitle("no-such-asset"));
    ASSERT_FALSE(repo);
    // The service's message is expected word for word, with no prefix added by the clone.
    EXPECT_EQ(repo.error().message(), "Asset not found");
}

// Three files hold two distinct contents, as one.txt and two.txt share theirs. The count is
// therefore 2 after the first fetch, while the index still lists all 3 files.
TEST(FetchLatestDataTest, SharedContentsAreDownloadedOnceAndOnlyWhenMissing) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("fetch-once", {{"one.txt", "same"}, {"two.txt", "same"}, {"three.txt", "other"}});

    TempDir dir;
    Repo repo = newRepo(dir.path("fetch-once"));
    repo.AssetTitle = "fetch-once";
    // This repo comes from newRepo, not from a clone, so the test makes the content store folder
    // itself.
    fs::create_directories(repo.contentDir());
    int downloads = 0;
    DownloadSession session([&](const TransferProgress& counts) {
        // filesDone is a running total, so it is assigned, not added up. It counts downloaded
        // contents, not the keys that share them.
        downloads = static_cast<int>(counts.filesDone);
        return true;
    });
    auto index = fetchLatestData(repo, *service, session);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->Files.size(), 3u);
    EXPECT_EQ(downloads, 2);
    for (const auto& [key, hash] : index->Files) {
        EXPECT_TRUE(regularFileExists(*repo.contentFilePath(hash))) << key;
    }

    // A second fetch finds everything in the store.
    int again = 0;
    // A session of its own starts counting afresh. Reusing the first would mix in the 2 downloads
    // already made.
    DownloadSession second([&](const TransferProgress& counts) {
        again = static_cast<int>(counts.filesDone);
        return true;
    });
    ASSERT_TRUE(fetchLatestData(repo, *service, second));
    EXPECT_EQ(again, 0);
}

// Only a regular file in the store counts as an entry: a link in its place, even to the right
// bytes, is downloaded again and replaced, never read through (Windows: a missing entry, as
// links to files are not made there without a privilege). The fetch lists a small store once
// and looks entries up one by one in a store of many other entries: both ways agree.
TEST(FetchLatestDataTest, OnlyRegularFilesInTheStoreCountAsEntries) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("store-kinds", {{"one.txt", "one"}, {"two.txt", "two"}});
    for (int others : {0, 100}) {
        SCOPED_TRACE("other entries in the store: " + std::to_string(others));
        TempDir dir;
        Repo repo = newRepo(dir.path("store-kinds"));
        repo.AssetTitle = "store-kinds";
        fs::create_directories(repo.contentDir());
        DownloadSession first;
        auto index = fetchLatestData(repo, *service, first);
        ASSERT_TRUE(index) << index.error().message();

        // Index keys begin with "/" and are relative to the root of the tree. The store entry is
        // found through the content's hash, not through the file's name.
        const fs::path entry = *repo.contentFilePath(index->Files.at("/one.txt"));
        fs::remove(entry);
        // The outside file holds exactly the right bytes, so the link can only be turned down for
        // being a link, not for its contents.
        WriteFile(dir.path("outside.txt"), "one");
#ifndef _WIN32
        fs::create_symlink(dir.path("outside.txt"), entry);
#endif
        // Added after the first fetch, so only the second one meets the crowded store: 100 extra
        // entries against the 2 it needs.
        for (int i = 0; i < others; ++i) {
            WriteFile(fs::path(repo.contentDir()) / ("other-" + std::to_string(i)), "x");
        }

        int downloads = 0;
        DownloadSession second([&](const TransferProgress& counts) {
            downloads = static_cast<int>(counts.filesDone);
            return true;
        });
        ASSERT_TRUE(fetchLatestData(repo, *service, second));
        // Only the entry for one.txt is fetched again. The one for two.txt is still a regular file
        // and is reused.
        EXPECT_EQ(downloads, 1);
        // symlink_status examines the entry itself, where fs::status would follow a link and
        // report on its target.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(entry)));
        EXPECT_EQ(ReadFile(entry), "one");
        EXPECT_EQ(ReadFile(dir.path("outside.txt")), "one");
    }
}

// A content's first key gets the body while it streams; the keys left are handed over once every
// download is done, content by content in the order of their first keys, and the first error
// among them is the fetch's.
TEST(FetchLatestDataTest, KeysLeftAreHandedOverInOrderOnceEveryDownloadIsDone) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    // Five keys, three contents: "same" belongs to a, c and d, "other" to b, "third" to e. The
    // first keys are a, b and e, so c and d are left over whatever happens to the streams.
    env.Seed("keys-left", {{"a.txt", "same"}, {"b.txt", "other"}, {"c.txt", "same"},
                           {"d.txt", "same"}, {"e.txt", "third"}});
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        Repo repo = newRepo(dir.path("keys-left"));
        repo.AssetTitle = "keys-left";
        fs::create_directories(repo.contentDir());
        // The files are streamed straight into this folder, and a file can only be created in a
        // folder that exists.
        fs::create_directories(dir.path("tree"));
        std::uint64_t filesDone = 0;
        DownloadSession session([&](const TransferProgress& counts) {
            filesDone = counts.filesDone;
            return true;
        });
        // "b.txt" is not streamed: its place is refused.
        StreamInto streamInto = [&](const FileKey& key) -> Result<std::optional<FilePlace>> {
            // An empty optional refuses the place without being an error. The content is still
            // downloaded to the store, and the key joins those handed over at the end.
            if (key == "/b.txt") return std::optional<FilePlace>();
            // The key brings its own leading slash, so plain concatenation gives ".../tree/a.txt".
            Result<FilePlace> place = PlaceAt(dir.path("tree") + key);
            if (!place) return place.error();
            return std::optional<FilePlace>(std::move(*place));
        };
        std::vector<std::string> handedOver;
        WhenStored whenStored = [&](const StoredContent& content) -> Result<void> {
            // Three downloads make up the whole fetch, so any smaller count here would mean a key
            // was handed over while contents were still outstanding.
            EXPECT_EQ(filesDone, 3u) << "before every download was done";
            for (const FileKey& key : content.keys) {
                handedOver.push_back(key);
                if (failing && key == "/c.txt") return cornice::Error("c failed");
            }
            return cornice::Ok();
        };
        auto index = fetchLatestData(repo, *service, session, whenStored, streamInto);
        // Holds in both rounds: files that were streamed stay in place even when a later hand-over
        // fails the fetch.
        EXPECT_EQ(ReadFile(dir.path("tree") + "/a.txt"), "same");
        EXPECT_EQ(ReadFile(dir.path("tree") + "/e.txt"), "third");
        // The callback above only records keys and writes nothing, so a key that was not streamed
        // has no file here.
        EXPECT_FALSE(fs::exists(dir.path("tree") + "/b.txt"));
        if (failing) {
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error().message(), "c failed");
            // The error on the first key ends the hand-over: /d.txt, in the same content, and
            // /b.txt, in the next one, are not reached.
            EXPECT_EQ(handedOver, (std::vector<std::string>{"/c.txt"}));
        } else {
            ASSERT_TRUE(index) << index.error().message();
            // /c.txt and /d.txt come before /b.txt because their content is ordered by its first
            // key, /a.txt. Sorting the leftover keys by name would put /b.txt first.
            EXPECT_EQ(handedOver, (std::vector<std::string>{"/c.txt", "/d.txt", "/b.txt"}));
        }
    }
}

TEST(RemoteIndexTest, MapsTheLatestRevisionAndChangesNothing) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    env.Seed("remote-dep", {{"d.txt", "d"}});
    const std::string revision = env.Seed("remote-index", {{"x/y.txt", "y"}}, {"remote-dep"});
    auto created = service->CreateAsset("remote-none");
    ASSERT_TRUE(created);

    // No working tree is set up at this path: the index is built from the service's answer alone.
    Repo repo = newRepo("/nowhere/remote-index");
    repo.AssetTitle = "remote-index";
    // A full copy, so that a change to any field that Repo's equality compares would show up
    // afterwards.
    const Repo before = repo;
    auto index = RemoteIndex(repo, *service);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(repo, before);
    EXPECT_EQ(index->RevisionId, revision);
    ASSERT_EQ(index->Files.size(), 1u);
    EXPECT_EQ(index->Files.begin()->first, "/x/y.txt");
    ASSERT_EQ(index->Deps.count("remote-dep"), 1u);
    // The dependency's revision id has to be filled in too, since a changed dependency is
    // recognised by it.
    EXPECT_FALSE(index->Deps.at("remote-dep").RevisionId.empty());

    Repo none = newRepo("/nowhere/remote-none");
    // Here the asset is identified by its id with no title set, while the repo above has a title
    // and no id. Both ways must work.
    none.AssetID = created->Id;
    auto empty = RemoteIndex(none, *service);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(*empty, NewRevisionIndex());
}

// A dependency whose asset has no revision yet stays a dependency with an empty revision id:
// it is installed as an empty folder and linked, directly and nested.
TEST(CloneTest, DependencyWithoutRevisionIsInstalledEmpty) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    // Creating the asset without seeding it leaves it with no revision, which is the case under
    // test.
    auto created = service->CreateAsset("norev-dep");
    ASSERT_TRUE(created) << created.error().message();
    env.Seed("norev-mid", {{"m.txt", "m"}}, {"norev-dep"});
    env.Seed("norev-top", {{"t.txt", "t"}}, {"norev-dep", "norev-mid"});

    TempDir dir;
    const std::string root = dir.path("norev-top");
    auto repo = Clone(root, *service, FromAssetTitle("norev-top"));
    ASSERT_TRUE(repo) << repo.error().message();
    ASSERT_EQ(repo->BaseIndex.Deps.count("norev-dep"), 1u);
    // The asset id is known although the revision id is empty, so the dependency can still be told
    // apart and gets a revision id to compare once one exists.
    EXPECT_EQ(repo->BaseIndex.Deps.at("norev-dep"), (DepInfo{created->Id, ""}));
    // is_directory follows links, so this fails for a dangling link as well as for a missing one:
    // both the link and the empty install folder have to exist.
    EXPECT_TRUE(fs::is_directory(fs::path(root) / "deps/norev-dep"));
    EXPECT_TRUE(fs::is_empty(fs::path(root) / "deps/norev-dep"));
    EXPECT_TRUE(fs::is_directory(fs::path(root) / "deps/norev-mid/deps/norev-dep"));
}

}  // namespace
}  // namespace services::repository
