// TempFile: the final name never holds a partial file, whichever way the file is created; a
// file that is dropped leaves nothing behind; and a file for a place found empty still takes the
// place over when something appeared there meanwhile, never writing through a link.

#include "services/repository/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/file_text.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using cornice::Result;

using cubbo::testsupport::ReadFileText;

// The names in folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::path(cubbo::testsupport::MakeTempDir("temp-file-"));
        fs::create_directories(base_ / "dir");
        auto opened = DirHandle::Open((base_ / "dir").string());
        ASSERT_TRUE(opened) << opened.error().message();
        dir_ = std::make_shared<const DirHandle>(std::move(*opened));
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_.string()); }

    FilePlace Place(const std::string& name) const { return FilePlace{dir_, name}; }
    static Result<TempFile> Create(bool forMissing, FilePlace place) {
        return forMissing ? TempFile::CreateForMissing(std::move(place))
                          : TempFile::CreateFor(std::move(place));
    }

    fs::path base_;
    std::shared_ptr<const DirHandle> dir_;
};

TEST_F(TempFileTest, TheTargetAppearsWholeOnlyAtCommitAndADroppedFileLeavesNothing) {
    for (bool forMissing : {false, true}) {
        SCOPED_TRACE(forMissing ? "for a missing target" : "for any target");
        fs::remove_all(base_ / "dir");
        fs::create_directories(base_ / "dir");
        auto opened = DirHandle::Open((base_ / "dir").string());
        ASSERT_TRUE(opened);
        dir_ = std::make_shared<const DirHandle>(std::move(*opened));

        Result<TempFile> file = Create(forMissing, Place("a.bin"));
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(file->Write("first half, "));
        EXPECT_FALSE(fs::exists(base_ / "dir" / "a.bin"));
        ASSERT_TRUE(file->Write("second half"));
        ASSERT_TRUE(file->Commit(/*syncToDisk=*/false));
        EXPECT_EQ(ReadFileText(base_ / "dir" / "a.bin"), "first half, second half");

        {
            Result<TempFile> dropped = Create(forMissing, Place("b.bin"));
            ASSERT_TRUE(dropped) << dropped.error().message();
            ASSERT_TRUE(dropped->Write("never committed"));
        }
        EXPECT_EQ(Names(base_ / "dir"), std::vector<std::string>{"a.bin"});
    }
}

#ifdef __linux__
// Where the system allows, a file for a missing target has no name at all while it is written:
// a crash in the middle leaves no temporary file to clean up.
TEST_F(TempFileTest, AFileForAMissingTargetHasNoNameUntilCommit) {
    Result<TempFile> file = TempFile::CreateForMissing(Place("a.bin"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write("content"));
    EXPECT_TRUE(Names(base_ / "dir").empty());
    ASSERT_TRUE(file->Commit(/*syncToDisk=*/false));
    EXPECT_EQ(Names(base_ / "dir"), std::vector<std::string>{"a.bin"});
}
#endif

// Found missing, then taken by someone else before the commit: the new file replaces a file or a
// link there (the link's own target stays as it was); a folder there fails the commit and stays.
TEST_F(TempFileTest, APlaceTakenMeanwhileIsReplacedButAFolderThereStays) {
    std::ofstream(base_ / "outside.txt") << "outside";
    struct Case {
        const char* name;
        void (*take)(const fs::path& place, const fs::path& base);
        bool commits;
    };
    const Case cases[] = {
        {"file", [](const fs::path& p, const fs::path&) { std::ofstream(p) << "someone's"; },
         true},
#ifndef _WIN32
        {"link", [](const fs::path& p, const fs::path& b) { fs::create_symlink(b / "outside.txt", p); },
         true},
#endif
        {"folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "inner"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("taken-") + c.name;
        Result<TempFile> file = TempFile::CreateForMissing(Place(name));
        ASSERT_TRUE(file) << file.error().message();
        ASSERT_TRUE(file->Write("ours"));
        c.take(base_ / "dir" / name, base_);
        Result<void> committed = file->Commit(/*syncToDisk=*/false);
        EXPECT_EQ(static_cast<bool>(committed), c.commits);
        if (c.commits) {
            EXPECT_FALSE(fs::is_symlink(base_ / "dir" / name));
            EXPECT_EQ(ReadFileText(base_ / "dir" / name), "ours");
        } else {
            EXPECT_TRUE(fs::is_directory(base_ / "dir" / name / "inner"));
        }
        EXPECT_EQ(ReadFileText(base_ / "outside.txt"), "outside");
    }
    // Nothing but the places themselves: no temporary name is left by any case.
    std::vector<std::string> places;
    for (const Case& c : cases) places.push_back(std::string("taken-") + c.name);
    std::sort(places.begin(), places.end());
    EXPECT_EQ(Names(base_ / "dir"), places);
}

}  // namespace
}  // namespace services::repository
