#include "services/repository/working_copy_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;

class WorkingCopyIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = ::cubbo::testsupport::MakeTempDir("wci-");
        repo_ = newRepo(root_.string());
    }
    void TearDown() override { ::cubbo::testsupport::RemoveAll(root_.string()); }

    void Write(const std::string& rel, const std::string& content) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

    fs::path root_;
    Repo repo_;
};

// SHA-256 of "a" and of "b".
const char* const kHashA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const char* const kHashB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

TEST_F(WorkingCopyIndexTest, IndexesTheTreeButNotTheRootFoldersOfTheWorkingCopy) {
    Write("a.txt", "a");
    Write("sub/deps/x", "b");           // a folder "deps" deeper in the tree is indexed
    Write("sub/artifacts", "a");        // a file of a reserved name below the root is indexed
    Write("deps/Icons/icon.png", "a");  // the root folder "deps" is not
    Write("artifacts/out.bin", "a");    // nor "artifacts"
    Write(".cubbo-cli/content/whatever", "a");                // nor the metadata folder
    fs::create_symlink(root_ / "a.txt", root_ / "link.txt");  // links are not indexed
    fs::create_directory_symlink(root_ / "sub", root_ / "linkdir");
    repo_.BaseIndex.Deps["Icons"] = DepInfo{"a7", "r9"};

    auto index = WorkingCopyIndex(repo_);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(
        index->Files,
        (FileKeyToSha256{{"/a.txt", kHashA}, {"/sub/deps/x", kHashB}, {"/sub/artifacts", kHashA}}));
    EXPECT_EQ(index->RevisionId, "");
    EXPECT_EQ(index->Deps, repo_.BaseIndex.Deps);  // copied from the base, not read from disk
}

TEST_F(WorkingCopyIndexTest, RegularFilesNamedLikeTheRootFoldersAreIndexed) {
    Write("deps", "a");
    Write("artifacts", "b");
    auto index = WorkingCopyIndex(repo_);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->Files, (FileKeyToSha256{{"/deps", kHashA}, {"/artifacts", kHashB}}));
}

TEST_F(WorkingCopyIndexTest, EmptyTreeAndMissingRoot) {
    auto empty = WorkingCopyIndex(repo_);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Files.empty());

    Repo missing = newRepo((root_ / "nope").string());
    auto failed = WorkingCopyIndex(missing);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("nope"), std::string::npos);
}

TEST_F(WorkingCopyIndexTest, ParallelResultEqualsTheSequentialOne) {
    for (int d = 0; d < 10; ++d) {
        for (int f = 0; f < 30; ++f) {
            Write("d" + std::to_string(d) + "/f" + std::to_string(f),
                  std::string(f * 37, 'x' + d % 3));
        }
    }
    auto sequential = workingCopyIndexWith(repo_, getFileHash, 1);
    auto parallel = WorkingCopyIndex(repo_);
    ASSERT_TRUE(sequential && parallel);
    EXPECT_EQ(parallel->Files.size(), 300u);
    EXPECT_EQ(*parallel, *sequential);
}

// With several failing files, the error is that of the first in walk order, whichever thread
// finishes first; later files in walk order finish failing before the first one does.
TEST_F(WorkingCopyIndexTest, FirstErrorInWalkOrderWins) {
    for (char c = 'a'; c <= 'h'; ++c) Write(std::string("sub/") + c, "x");
    auto hasher = [](const std::string& path) -> cornice::Result<FileSha256> {
        std::string name = BaseName(path);
        if (name == "c") {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return cornice::Error("fails at c");
        }
        if (name == "d" || name == "f" || name == "h") return cornice::Error("fails at " + name);
        return FileSha256("hash");
    };
    for (unsigned workers : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        auto index = workingCopyIndexWith(repo_, hasher, workers);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error().message(), "fails at c");
    }
}

#ifndef _WIN32
// Editors and build tools make and remove files while a status runs: a file gone between the
// listing of its folder and the look at it is passed over, never an error, and every file that
// stays is indexed with its content. (POSIX only: under Wine, a file removed while another
// thread has it open lingers in a folder listing, and the churn below slows to a crawl.)
TEST_F(WorkingCopyIndexTest, FilesThatComeAndGoDuringTheWalkAreNeverAnError) {
    FileKeyToSha256 stable;
    for (int d = 0; d < 3; ++d) {
        for (int f = 0; f < 200; ++f) {
            const std::string rel = "d" + std::to_string(d) + "/s" + std::to_string(f);
            Write(rel, "a");
            stable["/" + rel] = kHashA;
        }
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int n = 0; !done; ++n) {
            const fs::path p =
                root_ / ("d" + std::to_string(n % 3)) / ("tmp" + std::to_string(n % 50));
            std::error_code ec;
            if (!fs::remove(p, ec)) std::ofstream(p) << "b";
        }
    });
    struct StopChurn {
        std::atomic<bool>& done;
        std::thread& churn;
        ~StopChurn() {
            done = true;
            churn.join();
        }
    } stopChurn{done, churn};
    for (int run = 0; run < 40; ++run) {
        auto index = WorkingCopyIndex(repo_);
        ASSERT_TRUE(index) << "run " << run << ": " << index.error().message();
        for (const auto& [key, hash] : stable) {
            auto found = index->Files.find(key);
            ASSERT_NE(found, index->Files.end()) << key;
            EXPECT_EQ(found->second, hash) << key;
        }
        for (const auto& [key, hash] : index->Files) {
            if (!stable.count(key)) {
                EXPECT_NE(key.find("/tmp"), std::string::npos) << key;
            }
        }
    }
}

// Files are looked at in batches once their folders are listed; the folders kept open for a
// batch stay few, so a tree of more folders than the process may open at once is walked whole.
TEST_F(WorkingCopyIndexTest, ATreeOfMoreFoldersThanOpenDescriptorsAllowedIsIndexedWhole) {
    FileKeyToSha256 expected;
    for (int d = 0; d < 150; ++d) {
        for (int f = 0; f < 8; ++f) {
            const std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(f);
            const bool a = (d + f) % 2 == 0;
            Write(rel, a ? "a" : "b");
            expected["/" + rel] = a ? kHashA : kHashB;
        }
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto index = WorkingCopyIndex(repo_);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->Files, expected);
}
#endif

TEST(IgnorePathTest, OnlyTheThreeRootFolders) {
    Repo repo = newRepo("/w/Logo");
    using fs::file_type;
    struct Case {
        std::string path;
        file_type type;
        bool ignored;
    };
    const std::vector<Case> cases = {
        {"/w/Logo/.cubbo-cli", file_type::directory, true},
        {"/w/Logo/deps", file_type::directory, true},
        {"/w/Logo/artifacts", file_type::directory, true},
        {"/w/Logo/deps", file_type::regular, false},
        {"/w/Logo/sub/deps", file_type::directory, false},
        {"/w/Logo", file_type::directory, false},
        {"/w/Logo/Deps", file_type::directory, false},
        {"/w/Logo/deps", file_type::symlink, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ignorePath(repo, c.path, c.type), c.ignored);
    }
}

}  // namespace
}  // namespace services::repository
