/*
 * Checks how a Repo lays out its folders, turns the server's file keys into local paths and back,
 * and survives being written and opened again. The first tests only compute paths below a made-up
 * root. Those on OpenRepoTest work in a temporary folder, where the metadata folder has to exist
 * before writeRepoData can succeed. OpenRepo then reads the stored data back and fails if the
 * stored root is not exactly the path it was given.
 */
#include "services/repository/repo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/metadata_file.h"
#include "services/repository/tests/missing_text.h"
#include "services/repository/tests/native_path.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using cornice::Result;
using testing::NativePath;

TEST(Repo, NewRepoAndNewRevisionIndexAreEmpty) {
    const Repo r = newRepo(NativePath("/w/Logo"));
    EXPECT_EQ(r.RootDir, NativePath("/w/Logo"));
    EXPECT_TRUE(r.AssetID.empty() && r.AssetTitle.empty() && r.ServerURL.empty());
    // This only shows that both start out alike; the next check shows that the shared starting
    // state is empty.
    EXPECT_EQ(r.BaseIndex, NewRevisionIndex());
    EXPECT_TRUE(r.BaseIndex.RevisionId.empty() && r.BaseIndex.Files.empty() &&
                r.BaseIndex.Deps.empty());
}

TEST(Repo, FolderLayout) {
    // The root is given with a trailing slash, which must not show up as a doubled separator in
    // the paths built from it.
    const Repo r = newRepo(NativePath("/w/Logo/"));
    EXPECT_EQ(r.metadataDir(), NativePath("/w/Logo/.cubbo-cli"));
    EXPECT_EQ(r.repoDataPath(), NativePath("/w/Logo/.cubbo-cli/repo_data"));
    EXPECT_EQ(r.contentDir(), NativePath("/w/Logo/.cubbo-cli/content"));
    EXPECT_EQ(r.dependenciesInstallDir(), NativePath("/w/Logo/.cubbo-cli/deps"));
    // Artifacts lie directly in the root and not in the metadata folder, so a file of a revision
    // could collide with them; FileAbsPath refuses that name for this reason.
    EXPECT_EQ(r.artifactsDir(), NativePath("/w/Logo/artifacts"));
    // This call and the next return a Result because a hash or dependency name that leads out of
    // its folder is refused; these two are well formed, so they are read directly.
    EXPECT_EQ(*r.contentFilePath("ab12"), NativePath("/w/Logo/.cubbo-cli/content/ab12"));
    EXPECT_EQ(*r.dependencyInstallDir("Icons"), NativePath("/w/Logo/.cubbo-cli/deps/Icons"));
    EXPECT_EQ(FileRelPath("/textures/wood.png"), "textures/wood.png");
    EXPECT_EQ(FileRelPath(""), "");
}

TEST(Repo, FileAbsPathOfServerKeys) {
    const Repo r = newRepo(NativePath("/w/Logo"));
    struct Case {
        std::string key;
        std::string want;  // empty: refused
    };
    // A key starts with "/" and names something below the root. "." and doubled slashes are
    // cleaned away, but each key with a ".." element is refused, even if it would end up inside.
    // The reserved names count only at the top: "/.cubbo-cli" is refused, while
    // "/sub/.cubbo-cli/x" is an ordinary file.
    const Case cases[] = {
        {"/textures/wood.png", NativePath("/w/Logo/textures/wood.png")},
        {"/a/./b//c", NativePath("/w/Logo/a/b/c")},
        // An absolute path is still joined under the root.
        {"//etc/passwd", NativePath("/w/Logo/etc/passwd")},
        {"/deps/", ""},  // the root's reserved names are never files of a revision
        {"/artifacts", ""},
        {"/sub/.cubbo-cli/x", NativePath("/w/Logo/sub/.cubbo-cli/x")},
        {"/../Other/x", ""},
        {"/a/../../x", ""},
        {"/..", ""},
        {"/", ""},
        {"/.", ""},
        {"/a/..", ""},
        {"/a/../x", ""},  // inside, but a second name of "/x"
        // The system would read each element only up to its NUL: "/../../x".
        {std::string("/..\0/..\0/x", 10), ""},
        {std::string("/.cubbo-cli\0/repo_data", 22), ""},
        {"", ""},
        {"textures/wood.png", ""},
        {"../x", ""},
        {"/.cubbo-cli/repo_data", ""},
        {"/.cubbo-cli", ""},
        {"/x/../.cubbo-cli/content/abc", ""},
        {"/deps/Icons/file", ""},
        {"/artifacts/build.zip", ""},
#ifdef _WIN32
        // "\" would be a separator and ":" a drive or a stream of another file.
        {"/a\\b", ""},
        {"/x.txt:hidden", ""},
        {"/C:/Windows/x", ""},
#else
        // Too long a path for the system to open by name (a file 3,000 folders deep).
        {[] {
             // 3,000 times "/a" plus "/x.txt" gives a key of 6,006 characters, beyond the 4,096
             // bytes Linux takes for a path.
             std::string deep;
             for (int i = 0; i < 3000; ++i) deep += "/a";
             return deep + "/x.txt";
         }(),
         ""},
        {"/a\\b", "/w/Logo/a\\b"},
        {"/x.txt:hidden", "/w/Logo/x.txt:hidden"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Result<std::string> p = r.FileAbsPath(c.key);
        // An empty string can stand for a refusal because an accepted key gives a path below the
        // root, which is never empty.
        if (c.want.empty()) {
            EXPECT_FALSE(p);
            // CheckFileKey has to refuse the same keys, so that checking a key first and resolving
            // it later cannot disagree here.
            EXPECT_FALSE(r.CheckFileKey(c.key));
        } else {
            ASSERT_TRUE(p) << p.error().message();
            EXPECT_EQ(*p, c.want);
        }
    }
}

TEST(Repo, ServerHashesAndDependencyNamesStayInTheirFolders) {
    const Repo r = newRepo("/w/Logo");
    // An empty hash would name the content folder itself, and "../repo_data" the metadata file. In
    // the last one the first ".." cancels "a" and the other three climb past content, .cubbo-cli
    // and Logo, ending at /w/etc/x.
    for (const char* sha : {"", "..", "../repo_data", "x/../..", "a/../../../../etc/x"}) {
        EXPECT_FALSE(r.contentFilePath(sha)) << sha;
    }
    // A dependency name must be a single path element, so even "a/b" is refused, though it would
    // stay below the deps folder. The last name needs its length of 3 to keep the NUL.
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                   std::string("a/b"), std::string("../../x"), std::string("/abs"),
                                   std::string("..\0", 3)}) {
        Result<std::string> p = r.dependencyInstallDir(name);
        EXPECT_FALSE(p) << name;
    }
}

TEST(Repo, FileKeyOfPaths) {
    const Repo r = newRepo(NativePath("/w/Logo"));
    EXPECT_EQ(*r.fileKey(NativePath("/w/Logo/textures/wood.png")), "/textures/wood.png");
    EXPECT_EQ(*r.fileKey(NativePath("/w/Logo/a/../b")), "/b");
    // fileKey puts "/" before the relative path and does not itself refuse the root or a file
    // outside it. FileAbsPath refuses both this key and the next one, so a key from here still
    // needs checking before it is used as a file of the revision.
    EXPECT_EQ(*r.fileKey(NativePath("/w/Logo")), "/.");
    EXPECT_EQ(*r.fileKey(NativePath("/w/Other/x")), "/../Other/x");

    const std::string cwd = fs::current_path().string();
    // A relative path is taken from the current folder, so with that folder as the root "x/y"
    // becomes "/x/y".
    EXPECT_EQ(*newRepo(cwd).fileKey("x/y"), "/x/y");

    // The root is not made absolute, so an absolute path cannot be related to it, and the error
    // names the root just as it was given.
    Result<FileKey> relativeRoot = newRepo("w/Logo").fileKey(NativePath("/w/Logo/x"));
    ASSERT_FALSE(relativeRoot);
    EXPECT_EQ(relativeRoot.error().message(),
              "Rel: can't make " + NativePath("/w/Logo/x") + " relative to w/Logo");
}

class OpenRepoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = ::cubbo::testsupport::MakeTempDir("repo_test_");
    }
    void TearDown() override { ::cubbo::testsupport::RemoveAll(base_.string()); }

    // Creates the metadata folder but no repo_data file, so a test has to write or copy one in
    // before OpenRepo can succeed.
    std::string MakeWorkingCopy(const std::string& name) {
        const fs::path root = base_ / name;
        fs::create_directories(root / ".cubbo-cli");
        return root.string();
    }
    fs::path base_;
};

TEST_F(OpenRepoTest, WrittenRepoOpensEqual) {
    Repo r = newRepo(MakeWorkingCopy("Logo"));
    r.AssetID = "a1";
    // The title must be set for the comparison below to hold, since an empty one comes back as the
    // folder name.
    r.AssetTitle = "The Logo";
    r.BaseIndex.RevisionId = "r2";
    r.BaseIndex.Files["/logo.svg"] = "abc";
    r.BaseIndex.Deps["Icons"] = DepInfo{"a7", "r9"};
    r.ServerURL = "http://127.0.0.1:8080";
    ASSERT_TRUE(r.writeRepoData());
    Result<Repo> opened = OpenRepo(r.RootDir);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, r);
}

TEST_F(OpenRepoTest, EmptyTitleTakesTheFolderName) {
    Repo r = newRepo(MakeWorkingCopy("Logo"));
    ASSERT_TRUE(r.writeRepoData());
    Result<Repo> opened = OpenRepo(r.RootDir);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->AssetTitle, "Logo");
}

TEST_F(OpenRepoTest, MissingRootOpensAsTheOpenedFolder) {
    // The folder name differs from the title expected below, so "Logo" can only come from the
    // fixture and not from the fallback to the folder name.
    const std::string root = MakeWorkingCopy("Anywhere");
    fs::copy_file(std::string(CUBBO_FIXTURES_DIR) + "/repo_data/no-root.repo_data",
                  fs::path(root) / ".cubbo-cli" / "repo_data");
    Result<Repo> opened = OpenRepo(root);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->RootDir, root);
    EXPECT_EQ(opened->AssetTitle, "Logo");
    EXPECT_EQ(opened->AssetID, "a1");
}

TEST_F(OpenRepoTest, MovedWorkingCopyFails) {
    const std::string root = MakeWorkingCopy("Logo");
    ASSERT_TRUE(newRepo(root).writeRepoData());
    // Opening under the unchanged root succeeds, which ties the failures below to the path alone.
    ASSERT_TRUE(OpenRepo(root));
    // Copies of the working copy elsewhere, and the same folder named another way: the stored
    // root is compared byte for byte.
    const std::string moved = (base_ / "Moved").string();
    const std::string upper = (base_ / "LOGO").string();
    fs::copy(root, moved, fs::copy_options::recursive);
#ifndef _WIN32  // names that differ only in case already name this very folder on Windows
    fs::copy(root, upper, fs::copy_options::recursive);
#endif
    // The last two spellings reach the original folder itself and still fail, so a caller has to
    // open a working copy under the same spelling it was created with.
    for (const std::string& opened : {moved, upper, root + "/", base_.string() + "//Logo"}) {
        SCOPED_TRACE(opened);
        Result<Repo> r = OpenRepo(opened);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(kErrMoved));
        EXPECT_EQ(r.error().message(),
                  "Repo has been moved from '" + root + "' to '" + opened + "'");
    }
}

TEST_F(OpenRepoTest, MissingMetadataFails) {
    const std::string root = (base_ / "Plain").string();
    fs::create_directories(root);
    Result<Repo> r = OpenRepo(root);
    ASSERT_FALSE(r);
    // The system's wording differs by platform, so MissingText supplies it; the flag says that the
    // .cubbo-cli folder is absent too, not just the file in it.
    EXPECT_EQ(r.error().message(), "open " + JoinPath({root, ".cubbo-cli", "repo_data"}) + ": " +
                                       testing::MissingText(/*folderOnTheWay=*/true));
    EXPECT_FALSE(newRepo(root).writeRepoData());  // the metadata folder is not created
}

TEST_F(OpenRepoTest, BadMetadataFails) {
    const std::string root = MakeWorkingCopy("Bad");
    // The unnamed stream is destroyed at the end of this statement, so the empty file is closed
    // before OpenRepo reads it.
    std::ofstream(fs::path(root) / ".cubbo-cli" / "repo_data") << "";
    Result<Repo> r = OpenRepo(root);
    ASSERT_FALSE(r);
    // The file exists but ends before any data, which is told apart by its own error and not
    // reported as a missing file.
    EXPECT_TRUE(r.error().Is(kErrEndOfInput));
}

}  // namespace
}  // namespace services::repository
