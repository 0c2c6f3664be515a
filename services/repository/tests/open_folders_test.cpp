// OpenFolders: the folders a many-file operation keeps open must still confine every file to
// the tree (a folder swapped for a link is never followed), must be dropped when a folder is
// about to go, and must not pile up descriptors in a tree of many folders.

#include "services/repository/open_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devserver/testsupport/dev_server.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using cornice::Result;

void CloseDescriptor(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

class OpenFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::path(cubbo::testsupport::MakeTempDir("open-folders-"));
        fs::create_directories(base_ / "tree");
        auto opened = DirHandle::Open((base_ / "tree").string());
        ASSERT_TRUE(opened) << opened.error().message();
        root_.emplace(std::move(*opened));
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_.string()); }

    // Creates the file rel through folders, as the operations do.
    static void Create(OpenFolders& folders, const std::string& rel, bool makeFolders = true) {
        Result<FilePlace> place = folders.PlaceBeneath(rel, makeFolders);
        ASSERT_TRUE(place) << rel << ": " << place.error().message();
        Result<int> fd = place->dir->CreateNewFile(place->name, 0644);
        ASSERT_TRUE(fd) << rel << ": " << fd.error().message();
        CloseDescriptor(*fd);
    }

    fs::path base_;
    std::optional<DirHandle> root_;
};

TEST_F(OpenFoldersTest, FilesOfOneFolderShareItsHandleAndLandWhereTheyBelong) {
    OpenFolders folders(*root_);
    Result<FilePlace> x = folders.PlaceBeneath("a/b/x", true);
    Result<FilePlace> y = folders.PlaceBeneath("a/b/y", true);
    Result<FilePlace> z = folders.PlaceBeneath("a/z", true);
    Result<FilePlace> top = folders.PlaceBeneath("top", true);
    ASSERT_TRUE(x && y && z && top);
    EXPECT_EQ(x->dir, y->dir);
    EXPECT_NE(x->dir, z->dir);
    EXPECT_NE(z->dir, top->dir);
    EXPECT_EQ(y->name, "y");

    for (const char* rel : {"a/b/x", "a/b/y", "a/z", "top"}) Create(folders, rel);
    for (const char* rel : {"a/b/x", "a/b/y", "a/z", "top"}) {
        EXPECT_TRUE(fs::is_regular_file(base_ / "tree" / rel)) << rel;
    }
}

#ifndef _WIN32
TEST_F(OpenFoldersTest, AFolderSwappedForALinkIsNeverFollowed) {
    fs::create_directories(base_ / "outside");
    OpenFolders folders(*root_);
    Create(folders, "a/x");
    // Someone moves the folder away and puts a link to a folder outside the tree in its place.
    fs::rename(base_ / "tree" / "a", base_ / "tree" / "moved");
    fs::create_directory_symlink(base_ / "outside", base_ / "tree" / "a");

    // The folder opened before is the one written to, wherever it went.
    Create(folders, "a/y");
    EXPECT_TRUE(fs::is_regular_file(base_ / "tree" / "moved" / "y"));
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));

    // Forgotten, the folder is looked up again, and the link is refused.
    folders.Forget("a");
    Result<FilePlace> place = folders.PlaceBeneath("a/z", true);
    ASSERT_FALSE(place);
    EXPECT_TRUE(place.error().Is(kErrInTheWay)) << place.error().message();
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

TEST_F(OpenFoldersTest, ForgettingAFolderForgetsTheFoldersBeneathIt) {
    OpenFolders folders(*root_);
    Create(folders, "a/b/x");
    Create(folders, "ab/x");
    fs::rename(base_ / "tree" / "a", base_ / "tree" / "moved");
    fs::rename(base_ / "tree" / "ab", base_ / "tree" / "ab-moved");
    folders.Forget("a");
    // a/b was beneath a: looked up again, and missing now. "ab" is not beneath "a": kept.
    Result<FilePlace> place = folders.PlaceBeneath("a/b/y", false);
    ASSERT_FALSE(place);
    EXPECT_TRUE(place.error().Is(kErrNotFound)) << place.error().message();
    Create(folders, "ab/y", false);
    EXPECT_TRUE(fs::is_regular_file(base_ / "tree" / "ab-moved" / "y"));
}
#endif

#ifdef __linux__
TEST_F(OpenFoldersTest, KeepsAtMostItsLimitOfFoldersOpen) {
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openDescriptors();
    OpenFolders folders(*root_, 4);
    for (int i = 0; i < 50; ++i) Create(folders, "f" + std::to_string(i) + "/x");
    EXPECT_LE(openDescriptors() - before, 4);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(fs::is_regular_file(base_ / "tree" / ("f" + std::to_string(i)) / "x")) << i;
    }
}
#endif

}  // namespace
}  // namespace services::repository
