// Writes fail for lack of space: each operation runs in a child process whose file-size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored) makes a write past it fail with EFBIG. Clone, rebase,
// commit and the token file must fail with that error and leave the metadata file and the token
// file as they were.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/appconfig/token_file.h"
#include "services/repository/clone.h"
#include "services/repository/rebase.h"
#include "services/repository/remote_index.h"
#include "tests/faults/fault_support.h"

namespace cubbo::faults {
namespace {

namespace repository = services::repository;
using ::testing::HasSubstr;

constexpr rlim_t kLimit = 64 * 1024;
constexpr char kNoSpace[] = "File too large";  // strerror(EFBIG)

ChildProcess::Options Limited() {
    return {.fileSizeLimit = kLimit};
}

std::string CloneHere(const std::string& root, const std::string& title) {
    auto service = ServerEnvironment::Get().NewService();
    auto repo = repository::Clone(root, *service, repository::FromAssetTitle(title));
    if (!repo) throw std::runtime_error(repo.error().message());
    return repo->BaseIndex.RevisionId;
}

TEST(DiskFull, CloneFailsWithTheWriteError) {
    auto& env = ServerEnvironment::Get();
    env.Seed("full-clone", {{"big.bin", Filler(4 * kLimit, 10)}, {"small.txt", "small"}});
    TempDir dir;
    const std::string root = dir.path("full-clone");

    const std::string out = RunChild({"clone", root, env.server().url(), "full-clone"}, Limited());

    EXPECT_THAT(out, HasSubstr("error: "));
    EXPECT_THAT(out, HasSubstr(kNoSpace));
    EXPECT_FALSE(fs::exists(fs::path(root) / ".cubbo-cli/repo_data"));
    ExpectContentStoreComplete(root);
}

// A rebase that runs out of space while downloading, and one whose contents all fit but whose
// metadata file does not (many files with long names): both keep the old metadata file, and the
// same rebase without the limit then succeeds.
TEST(DiskFull, RebaseFailsAndKeepsTheMetadataFile) {
    auto& env = ServerEnvironment::Get();
    Tree manyLongNames;
    for (int i = 0; i < 260; ++i) {
        manyLongNames[std::string(120, 'n') + "/" + std::string(120, 'm') + std::to_string(i)] =
            std::to_string(i);
    }
    const struct {
        const char* title;
        Tree incoming;
    } cases[] = {
        {"full-rebase-content", {{"a.txt", "two"}, {"big.bin", Filler(4 * kLimit, 11)}}},
        {"full-rebase-metadata", manyLongNames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string first = env.Seed(c.title, {{"a.txt", "one"}});
        TempDir dir;
        const std::string root = dir.path(c.title);
        ASSERT_EQ(CloneHere(root, c.title), first);
        const auto metadataBefore = ReadFile(fs::path(root) / ".cubbo-cli/repo_data");
        const std::string second = env.Seed(c.title, c.incoming);

        const std::string out = RunChild({"rebase", root, env.server().url()}, Limited());

        EXPECT_THAT(out, HasSubstr("error: "));
        EXPECT_THAT(out, HasSubstr(kNoSpace));
        EXPECT_EQ(ReadFile(fs::path(root) / ".cubbo-cli/repo_data"), metadataBefore);
        auto repo = repository::OpenRepo(root);
        ASSERT_TRUE(repo) << repo.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, first);
        ExpectContentStoreComplete(root);

        EXPECT_EQ(RunChild({"rebase", root, env.server().url()}), "ok\n");
        repo = repository::OpenRepo(root);
        ASSERT_TRUE(repo) << repo.error().message();
        EXPECT_EQ(repo->BaseIndex.RevisionId, second);
        EXPECT_EQ(ReadWorkingTree(root), c.incoming);
    }
}

TEST(DiskFull, CommitFailsAndKeepsTheMetadataFileAndTheServer) {
    auto& env = ServerEnvironment::Get();
    const std::string first = env.Seed("full-commit", {{"a.txt", "one"}});
    TempDir dir;
    const std::string root = dir.path("full-commit");
    ASSERT_EQ(CloneHere(root, "full-commit"), first);
    const auto metadataBefore = ReadFile(fs::path(root) / ".cubbo-cli/repo_data");
    WriteFile(fs::path(root) / "new-big.bin", Filler(4 * kLimit, 12));

    const std::string out = RunChild({"commit", root, env.server().url(), "add big"}, Limited());

    EXPECT_THAT(out, HasSubstr("error: "));
    EXPECT_THAT(out, HasSubstr(kNoSpace));
    EXPECT_EQ(ReadFile(fs::path(root) / ".cubbo-cli/repo_data"), metadataBefore);
    ExpectContentStoreComplete(root);
    auto repo = repository::OpenRepo(root);
    ASSERT_TRUE(repo) << repo.error().message();
    auto latest = repository::RemoteIndex(*repo, *env.NewService());
    ASSERT_TRUE(latest) << latest.error().message();
    EXPECT_EQ(latest->RevisionId, first) << "the failed commit reached the server";
}

TEST(DiskFull, TokenFileWriteFailsAndKeepsTheTokenFile) {
    ServerEnvironment::Get();  // the home with its token file
    const fs::path tokenFile = fs::path(getenv("HOME")) / ".ferrovale/token";
    const auto before = ReadFile(tokenFile);
    ASSERT_TRUE(before.has_value());

    const std::string out = RunChild({"write-token", std::to_string(2 * kLimit)}, Limited());

    EXPECT_THAT(out, HasSubstr("error: "));
    EXPECT_THAT(out, HasSubstr(kNoSpace));
    EXPECT_EQ(ReadFile(tokenFile), before);
    struct stat st {};
    ASSERT_EQ(stat(tokenFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto token = services::appconfig::ReadTokenFromConfig();
    EXPECT_TRUE(token) << token.error().message();

    // The same write within the limit succeeds (the limit, not the write, made it fail).
    EXPECT_EQ(RunChild({"write-token", "100"}, Limited()), "ok\n");
    WriteFile(tokenFile, *before);  // the other tests' children sign in with it
}

}  // namespace
}  // namespace cubbo::faults
