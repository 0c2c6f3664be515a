// The conflict table of a switch, every row under both switch types, against the reference
// server: one asset per switch type whose files each stand for one row.

#include "services/repository/switch_to_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/status.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;
using Content = std::optional<std::string>;  // absent: no such file

struct Row {
    std::string file;
    Content base;      // in the revision cloned
    Content local;     // in the working tree before the switch
    Content incoming;  // in the revision switched to
    ConflictRecord recorded;
    Content afterHard;
    Content afterSoft;
};

// Incoming | current | recorded | HardSwitch | SoftSwitch, as the table in switch_to_index.cpp.
const std::vector<Row> kRows = {
    // Untouched incoming: whatever the working tree holds stays.
    {"untouched-untouched", "v1", "v1", "v1", ConflictRecord::Nothing, "v1", "v1"},
    {"untouched-modified", "v1", "mine", "v1", ConflictRecord::Nothing, "mine", "mine"},
    {"untouched-removed", "v1", {}, "v1", ConflictRecord::Nothing, {}, {}},
    // New incoming.
    {"new-absent", {}, {}, "v2", ConflictRecord::Nothing, "v2", "v2"},
    {"new-new-same", {}, "v2", "v2", ConflictRecord::Nothing, "v2", "v2"},
    {"new-new-other", {}, "mine", "v2", ConflictRecord::BothModified, "v2", "mine"},
    // Modified incoming.
    {"modified-untouched", "v1", "v1", "v2", ConflictRecord::Nothing, "v2", "v2"},
    {"modified-modified-same", "v1", "v2", "v2", ConflictRecord::Nothing, "v2", "v2"},
    {"modified-modified-other", "v1", "mine", "v2", ConflictRecord::BothModified, "v2", "mine"},
    {"modified-removed", "v1", {}, "v2", ConflictRecord::Nothing, "v2", "v2"},
    // Removed incoming.
    {"removed-untouched", "v1", "v1", {}, ConflictRecord::Nothing, {}, {}},
    {"removed-modified", "v1", "mine", {}, ConflictRecord::RemovedByRemote, {}, "mine"},
    {"removed-removed", "v1", {}, {}, ConflictRecord::Nothing, {}, {}},
};

// Each row's file lives in a folder of its own, so "a delete leaves emptied folders in place"
// and "a copy creates missing folders" are exercised too.
std::string RelPathOf(const Row& row) {
    return row.file + "/file.txt";
}

Tree TreeOf(Content Row::*side) {
    Tree tree;
    for (const Row& row : kRows) {
        if (row.*side) tree[RelPathOf(row)] = *(row.*side);
    }
    tree["keep.txt"] = "an asset never has an empty revision";
    return tree;
}

TEST(SwitchToIndexTest, ConflictTable) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();

    for (SwitchType type : {HardSwitch, SoftSwitch}) {
        SCOPED_TRACE(type == HardSwitch ? "HardSwitch" : "SoftSwitch");
        const std::string title =
            std::string("conflict-table-") + (type == HardSwitch ? "hard" : "soft");
        env.Seed(title, TreeOf(&Row::base));

        TempDir dir;
        const std::string root = dir.path(title);
        auto repo = Clone(root, *service, FromAssetTitle(title));
        ASSERT_TRUE(repo) << repo.error().message();

        for (const Row& row : kRows) {
            fs::path path = fs::path(root) / RelPathOf(row);
            if (row.local) {
                WriteFile(path, *row.local);
            } else {
                fs::remove(path);
            }
        }
        const std::string incomingRevision = env.Seed(title, TreeOf(&Row::incoming));

        auto conflicts = Rebase(*repo, *service, type);
        ASSERT_TRUE(conflicts) << conflicts.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, incomingRevision);

        for (const Row& row : kRows) {
            SCOPED_TRACE(row.file);
            const std::string key = "/" + RelPathOf(row);
            const auto& both = conflicts->BothModified;
            const auto& removed = conflicts->RemovedByRemote;
            EXPECT_EQ(std::count(both.begin(), both.end(), key),
                      row.recorded == ConflictRecord::BothModified ? 1 : 0);
            EXPECT_EQ(std::count(removed.begin(), removed.end(), key),
                      row.recorded == ConflictRecord::RemovedByRemote ? 1 : 0);
            EXPECT_EQ(ReadFile(fs::path(root) / RelPathOf(row)),
                      type == HardSwitch ? row.afterHard : row.afterSoft);
            // Emptied folders stay.
            EXPECT_TRUE(fs::is_directory(fs::path(root) / row.file) || !row.base);
        }

        // A hard switch saved every local version it replaced or removed, byte for byte; a
        // soft switch had nothing to save.
        std::map<FileKey, Content> saved;
        for (const SavedVersion& v : conflicts->Saved) saved[v.key] = ReadFile(v.path);
        std::map<FileKey, Content> expectedSaved;
        for (const Row& row : kRows) {
            if (type == HardSwitch && row.recorded != ConflictRecord::Nothing) {
                expectedSaved["/" + RelPathOf(row)] = row.local;
            }
        }
        EXPECT_EQ(saved, expectedSaved);

        // Files kept by a soft switch are local changes against the new base.
        auto status = Status(*repo);
        ASSERT_TRUE(status) << status.error().message();
        std::map<FileKey, DiffStatus> changed;
        for (const auto& [key, s] : status->FilesStatus) {
            if (s != StatusUntouched) changed[key] = s;
        }
        std::map<FileKey, DiffStatus> expected = {{"/untouched-modified/file.txt", StatusModified},
                                                  {"/untouched-removed/file.txt", StatusRemoved}};
        if (type == SoftSwitch) {
            expected["/new-new-other/file.txt"] = StatusModified;
            expected["/modified-modified-other/file.txt"] = StatusModified;
            expected["/removed-modified/file.txt"] = StatusNew;
        }
        EXPECT_EQ(changed, expected);
    }
}

// A switch that failed part way is retried: files it had already deleted are deleted again
// without an error.
TEST(SwitchToIndexTest, RetryAfterPartlyAppliedSwitchSucceeds) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    const std::string title = "switch-retry";
    env.Seed(title, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});

    TempDir dir;
    const std::string root = dir.path(title);
    auto repo = Clone(root, *service, FromAssetTitle(title));
    ASSERT_TRUE(repo) << repo.error().message();
    env.Seed(title, {{"c.txt", "c2"}});
    // What a first attempt leaves behind when it deleted a.txt and then stopped.
    fs::remove(fs::path(root) / "a.txt");

    auto conflicts = Rebase(*repo, *service, HardSwitch);
    ASSERT_TRUE(conflicts) << conflicts.error().message();
    EXPECT_TRUE(conflicts->IsEmpty());
    EXPECT_FALSE(fs::exists(fs::path(root) / "a.txt"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "b.txt"));
    EXPECT_EQ(ReadFile(fs::path(root) / "c.txt"), "c2");
}

// What a hard update replaces or removes of the user's is saved aside with its bytes and
// permission bits, listed, and put back on request; putting back over other content saves that
// content first.
TEST(SwitchToIndexTest, LocalVersionsAreSavedByteForByteAndCanBePutBack) {
    auto& env = ServerEnvironment::Get();
    auto service = env.NewService();
    const std::string title = "saved-versions";
    env.Seed(title, {{"edited.bin", "base"}, {"removed.sh", "base"}, {"same.txt", "same"}});
    TempDir dir;
    const fs::path root = dir.path(title);
    auto repo = Clone(root.string(), *service, FromAssetTitle(title));
    ASSERT_TRUE(repo) << repo.error().message();

    std::string every;  // every byte value, and a line end of each kind
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    every += "\r\n\r";
    WriteFile(root / "edited.bin", every);
    WriteFile(root / "removed.sh", "#!/bin/sh\necho mine\n");
    fs::permissions(root / "removed.sh", fs::perms(0750));
    env.Seed(title, {{"edited.bin", "theirs"}, {"same.txt", "same"}});

    auto conflicts = Rebase(*repo, *service, HardSwitch);
    ASSERT_TRUE(conflicts) << conflicts.error().message();
    EXPECT_EQ(ReadFile(root / "edited.bin"), "theirs");
    EXPECT_FALSE(fs::exists(root / "removed.sh"));
    ASSERT_EQ(conflicts->Saved.size(), 2u);
    auto listed = ListSavedVersions(*repo);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(*listed, conflicts->Saved);
    for (const SavedVersion& v : *listed) {
        EXPECT_EQ(fs::path(v.path).parent_path(),
                  root / ".cubbo-cli" / "saved" / v.id) << v.path;
    }
    const SavedVersion& edited = (*listed)[0];
    const SavedVersion& removed = (*listed)[1];
    EXPECT_EQ(edited.key, "/edited.bin");
    EXPECT_EQ(ReadFile(edited.path), every);
    EXPECT_EQ(ReadFile(removed.path), "#!/bin/sh\necho mine\n");
#ifndef _WIN32  // Windows files have no permission bits
    EXPECT_EQ(fs::status(removed.path).permissions(), fs::perms(0750));
#endif
    // Saved versions are no part of the working tree.
    auto status = Status(*repo);
    ASSERT_TRUE(status) << status.error().message();
    for (const auto& [key, s] : status->FilesStatus) EXPECT_EQ(s, StatusUntouched) << key;

    // Putting back a removed file; putting back over the server's content keeps that aside.
    auto putBack = PutBackSavedVersion(*repo, removed.id, removed.key);
    ASSERT_TRUE(putBack) << putBack.error().message();
    EXPECT_TRUE(putBack->empty());
    EXPECT_EQ(ReadFile(root / "removed.sh"), "#!/bin/sh\necho mine\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(root / "removed.sh").permissions(), fs::perms(0750));
#endif
    putBack = PutBackSavedVersion(*repo, edited.id, edited.key);
    ASSERT_TRUE(putBack) << putBack.error().message();
    EXPECT_EQ(ReadFile(root / "edited.bin"), every);
    ASSERT_EQ(putBack->size(), 1u);
    EXPECT_EQ(ReadFile((*putBack)[0].path), "theirs");
    EXPECT_NE((*putBack)[0].id, edited.id);

    auto unknown = PutBackSavedVersion(*repo, edited.id, "/never-saved.txt");
    ASSERT_FALSE(unknown);
    auto escaping = PutBackSavedVersion(*repo, "../..", edited.key);
    ASSERT_FALSE(escaping);
}

TEST(ConflictsTest, IsEmpty) {
    EXPECT_TRUE(Conflicts{}.IsEmpty());
    EXPECT_FALSE((Conflicts{{"/a"}, {}}).IsEmpty());
    EXPECT_FALSE((Conflicts{{}, {"/a"}}).IsEmpty());
}

}  // namespace
}  // namespace services::repository
