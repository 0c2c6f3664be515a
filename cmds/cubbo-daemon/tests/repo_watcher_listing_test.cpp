// The listing step alone: which entries of the assets folder become list entries, in which
// order, and when the list counts as changed. No server is needed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cmds/cubbo-daemon/repo_watcher.h"
#include "devserver/testsupport/dev_server.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const RepoWatcher& watcher) {
    std::vector<std::string> out;
    for (const LocalAsset& a : watcher.Assets()) out.push_back(a.Name);
    return out;
}

TEST(RepoWatcherListingTest, FoldersOnlyInByteOrderWithPathsAndNoChangeWhenTheSame) {
    cubbo::testsupport::ScopedHome home;
    RepoWatcher watcher;
    auto dir = localAssetsDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, (fs::path(home.path()) / "ferrovale_assets").string());
    // Byte order: upper case before lower case, UTF-8 (0xC3 0x84 for "Ä") after ASCII.
    for (const char* name : {"b", "\xC3\x84pfel", "B", "a", "a b", "_"})
        fs::create_directory(fs::path(*dir) / name);
    std::ofstream(fs::path(*dir) / "file") << "x";
    fs::create_directory_symlink(fs::path(*dir) / "a", fs::path(*dir) / "link");

    auto changed = watcher.UpdateLocalAssetList();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(names(watcher),
              (std::vector<std::string>{"B", "_", "a", "a b", "b", "\xC3\x84pfel"}));
    EXPECT_EQ(watcher.AssetAt(3)->Path, (fs::path(*dir) / "a b").string());
    EXPECT_FALSE(watcher.AssetAt(6).has_value());

    // The same folders again: no change.
    changed = watcher.UpdateLocalAssetList();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
}

TEST(RepoWatcherListingTest, ChangesAndCarriedRevisions) {
    cubbo::testsupport::ScopedHome home;
    RepoWatcher watcher;
    auto dir = localAssetsDir();
    ASSERT_TRUE(dir);
    fs::create_directory(fs::path(*dir) / "Anvil");
    fs::create_directory(fs::path(*dir) / "Bench");
    ASSERT_TRUE(watcher.UpdateLocalAssetList());
    // Revisions as a check would have left them.
    ASSERT_TRUE(watcher.MarkCurrent((fs::path(*dir) / "Bench").string(), "r7"));

    struct Step {
        const char* name;
        std::function<void()> change;
        bool wantChanged;
        std::vector<std::string> wantNames;
    };
    const Step steps[] = {
        {"add",
         [&] { fs::create_directory(fs::path(*dir) / "Chest"); },
         true,
         {"Anvil", "Bench", "Chest"}},
        {"remove", [&] { fs::remove(fs::path(*dir) / "Anvil"); }, true, {"Bench", "Chest"}},
        {"rename",
         [&] { fs::rename(fs::path(*dir) / "Chest", fs::path(*dir) / "Drum"); },
         true,
         {"Bench", "Drum"}},
        {"nothing", [] {}, false, {"Bench", "Drum"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        auto changed = watcher.UpdateLocalAssetList();
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, step.wantChanged);
        EXPECT_EQ(names(watcher), step.wantNames);
        // Bench keeps the revisions it had through every change of the list; others have none.
        for (const LocalAsset& asset : watcher.Assets()) {
            const std::string want = asset.Name == "Bench" ? "r7" : "";
            EXPECT_EQ(asset.LocalBaseRevision, want) << asset.Name;
            EXPECT_EQ(asset.RemoteRevision, want) << asset.Name;
        }
    }

    // A deleted assets folder is made again on the next pass, and the list empties.
    fs::remove_all(*dir);
    auto changed = watcher.UpdateLocalAssetList();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(watcher.AssetCount(), 0u);
    EXPECT_TRUE(fs::is_directory(*dir));
}

}  // namespace
}  // namespace cubbo_daemon
