// Readers never see a half-written metadata file or token file: the watcher opens a working
// copy (and reads the token) while an update rewrites the file in a loop, here on another
// thread. Every read must succeed and give one of the two records being written.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "services/appconfig/token_file.h"
#include "services/repository/repo.h"
#include "tests/faults/fault_support.h"

namespace cubbo::faults {
namespace {

namespace repository = services::repository;

constexpr int kWrites = 400;

repository::Repo RepoAt(const std::string& root, const std::string& revision, int files) {
    repository::Repo repo = repository::newRepo(root);
    repo.AssetID = "asset-1";
    repo.AssetTitle = "rewritten";
    repo.ServerURL = "http://127.0.0.1:8080";
    repo.BaseIndex.RevisionId = revision;
    for (int i = 0; i < files; ++i) {
        repo.BaseIndex.Files["/folder/file-" + std::to_string(i) + ".bin"] =
            std::string(64, 'a' + i % 26);
    }
    repo.BaseIndex.Deps["Icons"] = {"asset-7", revision + "-dep"};
    return repo;
}

TEST(ConcurrentRewrite, OpenRepoNeverSeesAHalfWrittenMetadataFile) {
    TempDir dir;
    const std::string root = dir.path("rewritten");
    fs::create_directories(fs::path(root) / ".cubbo-cli");
    // Records of different sizes, so that a read of a partly written file cannot pass as
    // either of them.
    const repository::Repo small = RepoAt(root, "r-small", 3);
    const repository::Repo large = RepoAt(root, "r-large", 3000);
    ASSERT_TRUE(small.writeRepoData());

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            auto written = (i % 2 == 0 ? large : small).writeRepoData();
            if (!written) ADD_FAILURE() << written.error().message();
        }
        done = true;
    });
    int reads = 0;
    int failures = 0;
    std::string firstFailure;
    while (!done || reads == 0) {
        auto repo = repository::OpenRepo(root);
        ++reads;
        if (!repo) {
            if (failures++ == 0) firstFailure = repo.error().message();
        } else if (!(*repo == small) && !(*repo == large)) {
            if (failures++ == 0) firstFailure = "a record that was never written";
        }
    }
    writer.join();
    EXPECT_EQ(failures, 0) << "of " << reads << " reads; first: " << firstFailure;
}

TEST(ConcurrentRewrite, ReadTokenNeverSeesAHalfWrittenTokenFile) {
    ::cubbo::testsupport::ScopedHome home;
    cornice::idam::Token small;
    small.Type = "token";
    small.AccessToken = "short";
    cornice::idam::Token large = small;
    large.AccessToken = std::string(200000, 'x');
    large.RefreshToken = "refresh";
    ASSERT_TRUE(services::appconfig::WriteTokenToConfig(small));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            auto written = services::appconfig::WriteTokenToConfig(i % 2 == 0 ? large : small);
            if (!written) ADD_FAILURE() << written.error().message();
        }
        done = true;
    });
    int reads = 0;
    int failures = 0;
    std::string firstFailure;
    while (!done || reads == 0) {
        auto token = services::appconfig::ReadTokenFromConfig();
        ++reads;
        if (!token) {
            if (failures++ == 0) firstFailure = token.error().message();
        } else if (!(*token == small) && !(*token == large)) {
            if (failures++ == 0) firstFailure = "a record that was never written";
        }
    }
    writer.join();
    EXPECT_EQ(failures, 0) << "of " << reads << " reads; first: " << firstFailure;
}

}  // namespace
}  // namespace cubbo::faults
