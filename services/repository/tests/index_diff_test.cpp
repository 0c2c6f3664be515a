/*
 * Exercises the comparison of two revision indexes and the text forms of its statuses. Index
 * builds each side from literal maps, and IndexDiff takes mine first and yours second, so the
 * order of the arguments decides what counts as new and what as removed. The result holds one
 * status map for files, one for dependencies, and both indexes that were compared.
 */
#include "services/repository/index_diff.h"

#include <gtest/gtest.h>

namespace services::repository {
namespace {

// Replaces just the two maps of a fresh index, so RevisionId stays as NewRevisionIndex left it.
// Leaving out deps gives a side without dependencies.
RevisionIndex Index(FileKeyToSha256 files, DepNameToDepInfo deps = {}) {
    RevisionIndex index = NewRevisionIndex();
    index.Files = std::move(files);
    index.Deps = std::move(deps);
    return index;
}

TEST(IndexDiffTest, EveryKeyOfEitherSideGetsItsStatus) {
    RevisionIndex mine =
        Index({{"/same", "h1"}, {"/changed", "h2"}, {"/added", "h3"}},
              {{"Kept", {"a1", "r1"}}, {"Moved", {"a2", "r3"}}, {"New", {"a4", "r4"}}});
    RevisionIndex yours =
        Index({{"/same", "h1"}, {"/changed", "hX"}, {"/gone", "h4"}},
              {{"Kept", {"a1", "r1"}}, {"Moved", {"a2", "r2"}}, {"Old", {"a5", "r5"}}});

    // "/added" is in mine alone and becomes StatusNew, "/gone" is in yours alone and becomes
    // StatusRemoved. "/changed" is in both with h2 against hX, so it is StatusModified.
    RevisionsDiff diff = IndexDiff(mine, yours);

    EXPECT_EQ(diff.FilesStatus, (std::map<FileKey, DiffStatus>{{"/same", StatusUntouched},
                                                               {"/changed", StatusModified},
                                                               {"/added", StatusNew},
                                                               {"/gone", StatusRemoved}}));
    // Same Id with another RevisionId is a modification.
    EXPECT_EQ(diff.DepsStatus, (std::map<std::string, DiffStatus>{{"Kept", StatusUntouched},
                                                                  {"Moved", StatusModified},
                                                                  {"New", StatusNew},
                                                                  {"Old", StatusRemoved}}));
    EXPECT_EQ(diff.Mine, mine);
    EXPECT_EQ(diff.Yours, yours);
}

TEST(IndexDiffTest, EmptyTreeAgainstThreeFilesIsThreeRemovals) {
    RevisionsDiff diff =
        IndexDiff(NewRevisionIndex(), Index({{"/a", "1"}, {"/b", "2"}, {"/c", "3"}}));
    ASSERT_EQ(diff.FilesStatus.size(), 3u);
    for (const auto& [key, status] : diff.FilesStatus) EXPECT_EQ(status, StatusRemoved) << key;
    EXPECT_TRUE(diff.DepsStatus.empty());
}

TEST(IndexDiffTest, HashesCompareByteForByte) {
    // Upper and lower case spell the same hex number, yet the hashes count as different text.
    RevisionsDiff diff = IndexDiff(Index({{"/a", "ABC"}}), Index({{"/a", "abc"}}));
    EXPECT_EQ(diff.FilesStatus.at("/a"), StatusModified);
}

TEST(DiffStatusTest, TextAndJsonForms) {
    struct Case {
        DiffStatus status;
        std::string text;
    };
    // The two casts make values outside the named statuses. They come out as their decimal number,
    // and the JSON form is still a quoted string: 7 gives "7", not a bare number.
    const std::vector<Case> cases = {{StatusNew, "New"},
                                     {StatusRemoved, "Removed"},
                                     {StatusModified, "Modified"},
                                     {StatusUntouched, "Untouched"},
                                     {static_cast<DiffStatus>(7), "7"},
                                     {static_cast<DiffStatus>(-1), "-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DiffStatusText(c.status), c.text);
        EXPECT_EQ(DiffStatusJson(c.status), "\"" + c.text + "\"");
    }
}

}  // namespace
}  // namespace services::repository
