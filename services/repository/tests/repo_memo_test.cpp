// Working copies opened again and again: the metadata file is read again exactly when it may
// have changed.

#include "services/repository/repo_memo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cornice/core/result.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/file_text.h"
#include "services/repository/folders.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;

const std::string kFirst = "00000000-0000-4000-8000-000000000001";
const std::string kSecond = "00000000-0000-4000-8000-000000000002";

std::int64_t ChangeTimeNs(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return StampOf(st).ctimeNs;
}

class RepoMemoTest : public ::testing::Test {
  public:
    void SetUp() override {
        dir_ = cubbo::testsupport::MakeTempDir("repo-memo-");
        root_ = (fs::path(dir_) / "Anvil").string();
        Repo repo = newRepo(root_);
        ASSERT_TRUE(makeDirs(repo.metadataDir()));
        repo.AssetID = "asset-1";
        repo.ServerURL = "http://127.0.0.1:9";
        repo.BaseIndex.RevisionId = kFirst;
        repo.BaseIndex.Files["/model.txt"] = std::string(64, 'a');
        ASSERT_TRUE(repo.writeRepoData());
        repoData_ = repo.repoDataPath();
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(dir_); }

    // Writes the metadata file again with another base revision, as an update does.
    void RewriteWith(const std::string& revision) {
        auto repo = OpenRepo(root_);
        ASSERT_TRUE(repo);
        repo->BaseIndex.RevisionId = revision;
        ASSERT_TRUE(repo->writeRepoData());
    }

    std::string dir_, root_, repoData_;
};

TEST_F(RepoMemoTest, ReadsAgainExactlyWhenTheFileMayHaveChanged) {
    struct Case {
        const char* name;
        std::function<void(RepoMemoTest&)> change;
        bool settled;  // the file's last change lies more than a second back
        std::size_t wantReads;
        std::string wantRevision;
    };
    const Case cases[] = {
        {"unchanged", [](RepoMemoTest&) {}, true, 1, kFirst},
        {"rewritten under a new inode", [](RepoMemoTest& t) { t.RewriteWith(kSecond); }, true, 2,
         kSecond},
        {"changed in place, same size, modification time put back",
         [](RepoMemoTest& t) {
             struct stat st {};
             ASSERT_EQ(::stat(t.repoData_.c_str(), &st), 0);
             std::string bytes = cubbo::testsupport::ReadFileText(t.repoData_);
             const auto at = bytes.find(kFirst);
             ASSERT_NE(at, std::string::npos);
             bytes.replace(at, kSecond.size(), kSecond);
             const int fd = ::open(t.repoData_.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
                       static_cast<ssize_t>(bytes.size()));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         true, 2, kSecond},
        // Changed within the last second: a second change in the same tick could look the same.
        {"not settled", [](RepoMemoTest&) {}, false, 2, kFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {  // each case on a working copy of its own
            TearDown();
            SetUp();
        }
        std::int64_t now = 0;
        RepoMemo memo([&now] { return now; });
        now = ChangeTimeNs(repoData_) + (c.settled ? 2'000'000'000 : 0);

        auto first = memo.Open(root_);
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(first->BaseIndex.RevisionId, kFirst);
        EXPECT_EQ(first->AssetID, "asset-1");
        EXPECT_EQ(first->ServerURL, "http://127.0.0.1:9");
        EXPECT_TRUE(first->BaseIndex.Files.empty());  // what a check needs, no more

        c.change(*this);
        auto second = memo.Open(root_);
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(memo.reads(), c.wantReads);
        EXPECT_EQ(second->BaseIndex.RevisionId, c.wantRevision);
    }
}

TEST_F(RepoMemoTest, FailuresAreNeverRemembered) {
    std::int64_t now = ChangeTimeNs(repoData_) + 2'000'000'000;
    RepoMemo memo([&now] { return now; });
    ASSERT_TRUE(memo.Open(root_));

    // Moved away: the folder no longer holds a working copy, however often it is asked.
    const std::string moved = root_ + "-moved";
    fs::rename(root_, moved);
    EXPECT_FALSE(memo.Open(root_));
    EXPECT_FALSE(memo.Open(root_));
    EXPECT_EQ(memo.reads(), 3u);
    // Put back (a rename keeps the file's stamp): read again, since the failure was forgotten.
    fs::rename(moved, root_);
    ASSERT_TRUE(memo.Open(root_));
    EXPECT_EQ(memo.reads(), 4u);

    memo.KeepOnly({});
    ASSERT_TRUE(memo.Open(root_));
    EXPECT_EQ(memo.reads(), 5u);
}

}  // namespace
}  // namespace services::repository
