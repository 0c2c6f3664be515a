// The working-copy commands of `cubbo` run as processes against the reference server: the whole
// life of a working copy, and the local commands on a system without libcurl or OpenSSL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "cmds/cubbo/tests/tool_run.h"
#ifdef __linux__
#include "cmds/cubbo/tests/hidden_files_run.h"
#endif
#include "devserver/testsupport/dev_server.h"
#include "services/repository/repo.h"
#include "services/repository/tests/native_path.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::ReadFile;
using cubbo_cli_test::ToolRun;
using cubbo_cli_test::WriteFile;
using services::repository::testing::NativePath;

class WorkingCopyCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = cubbo::testsupport::DevServer::Start();
        home_ = std::make_unique<cubbo::testsupport::ScopedHome>(server_->TokenJson());
        base_ = cubbo::testsupport::MakeTempDir("cubbo-wc-cmds-");
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_); }

    // Runs the tool in the working copy's folder (or the test's folder before the clone).
    ToolRun Tool(const std::vector<std::string>& args) {
        const fs::path root = fs::path(base_) / "cli-asset";
        return cubbo_cli_test::RunTool(fs::exists(root) ? root.string() : base_, args);
    }

    std::string Seed(const std::string& title, const std::map<std::string, std::string>& files,
                     const std::vector<std::string>& artifacts = {}) {
        const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-wc-seed-");
        for (const auto& [rel, content] : files) WriteFile(fs::path(dir) / rel, content);
        std::string revision = server_->Seed(title, dir, "seeded", {}, artifacts);
        cubbo::testsupport::RemoveAll(dir);
        return revision;
    }

    std::unique_ptr<cubbo::testsupport::DevServer> server_;
    std::unique_ptr<cubbo::testsupport::ScopedHome> home_;
    std::string base_;
};

TEST_F(WorkingCopyCommandsTest, LifeOfAWorkingCopy) {
    Seed("cli-asset", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const fs::path root = fs::path(base_) / "cli-asset";

    // The "/query" the web page may add is dropped; no progress line off a terminal.
    ToolRun clone = Tool({"--server", server_->url() + "/query", "clone", "cli-asset"});
    ASSERT_EQ(clone.status, 0) << clone.err;
    EXPECT_EQ(clone.out, "Cloned 'cli-asset' into 'cli-asset' (2 files)\n");
    EXPECT_EQ(ReadFile((root / "sub/b.txt").string()), "b");

    auto opened = services::repository::OpenRepo(root.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->ServerURL, server_->url());
    EXPECT_EQ(opened->BaseIndex.Files.size(), 2u);

    WriteFile(root / "a.txt", "edited");
    fs::remove(root / "sub/b.txt");
    WriteFile(root / "c.txt", "new");
    EXPECT_EQ(Tool({"status"}).out,
              "modified: a.txt\nnew:      c.txt\nremoved:  " + NativePath("sub/b.txt") + "\n");

    ToolRun restore = Tool({"restore", "sub/b.txt"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadFile((root / "sub/b.txt").string()), "b");

    ToolRun commit = Tool({"commit", "-m", "from the tool"});
    ASSERT_EQ(commit.status, 0) << commit.err;
    ASSERT_GT(commit.out.size(), 1u);
    const std::string revision = commit.out.substr(0, commit.out.size() - 1);
    EXPECT_EQ(commit.out, revision + "\n");
    EXPECT_EQ(Tool({"status", "--porcelain"}).out, "");
    opened = services::repository::OpenRepo(root.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->BaseIndex.RevisionId, revision);

    // A newer revision on the server that collides with a local edit.
    const fs::path art = fs::path(base_) / "out.bin";
    WriteFile(art, "artifact");
    Seed("cli-asset", {{"a.txt", "theirs"}, {"c.txt", "new"}}, {"build/out.bin=" + art.string()});
    WriteFile(root / "a.txt", "mine");
    ToolRun update = cubbo_cli_test::RunTool((root / "sub").string(), {"update", "--soft"});
    ASSERT_EQ(update.status, 3) << update.err;  // done, with a conflict
    EXPECT_EQ(update.out, "both modified: " + NativePath("../a.txt") + "\n");
    EXPECT_EQ(ReadFile((root / "a.txt").string()), "mine");
    EXPECT_FALSE(fs::exists(root / "sub/b.txt"));

    ToolRun artifacts = Tool({"artifacts"});
    ASSERT_EQ(artifacts.status, 0) << artifacts.err;
    EXPECT_EQ(artifacts.out, NativePath("artifacts/build/out.bin") + "\n");
    EXPECT_EQ(ReadFile((root / "artifacts/build/out.bin").string()), "artifact");
}

#ifdef __linux__  // Windows links libcurl and the sign-in listener into the tool

using cubbo_cli_test::kNoPrivateMount;
using cubbo_cli_test::RunWithFilesHidden;
using cubbo_cli_test::SystemLibraryPath;
using ::testing::HasSubstr;

// libcurl is loaded only by commands that talk to a server: the others work without it, and
// those that need it say which library is missing and what to install.
TEST_F(WorkingCopyCommandsTest, LocalCommandsRunWithoutLibcurl) {
    const std::string libcurl = SystemLibraryPath("libcurl.so.4");
    ASSERT_FALSE(libcurl.empty());
    Seed("cli-asset", {{"a.txt", "a"}});
    ASSERT_EQ(Tool({"--server", server_->url(), "clone", "cli-asset"}).status, 0);
    const std::string root = (fs::path(base_) / "cli-asset").string();
    WriteFile(fs::path(root) / "a.txt", "edited");

    ToolRun status = RunWithFilesHidden({libcurl}, root, {"status"});
    if (status.status == kNoPrivateMount) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "modified: a.txt\n");
    ToolRun restore = RunWithFilesHidden({libcurl}, root, {"restore", "a.txt"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadFile(root + "/a.txt"), "a");

    ToolRun update = RunWithFilesHidden({libcurl}, root, {"update"});
    EXPECT_NE(update.status, 0);
    EXPECT_THAT(update.err, HasSubstr("cannot load libcurl"));
    EXPECT_THAT(update.err, HasSubstr("libcurl.so.4"));
    EXPECT_THAT(update.err, HasSubstr("apt install libcurl4"));
}

// Only `cubbo login` needs the HTTP server library and the TLS library behind it (through the
// tool's sign-in module), and only hashing needs libcrypto: the tool starts without any of
// them, and the command that needs a missing one names it and what to install.
TEST_F(WorkingCopyCommandsTest, CommandsLoadTheCryptoLibrariesOnlyWhenTheyNeedThem) {
    const std::string libcrypto = SystemLibraryPath("libcrypto.so.3");
    const std::string libssl = SystemLibraryPath("libssl.so.3");
    const std::string httplib = SystemLibraryPath("libcpp-httplib.so.0.11");
    ASSERT_FALSE(libcrypto.empty() || libssl.empty() || httplib.empty());
    Seed("cli-asset", {{"a.txt", "a"}});
    ASSERT_EQ(Tool({"--server", server_->url(), "clone", "cli-asset"}).status, 0);
    const std::string root = (fs::path(base_) / "cli-asset").string();
    WriteFile(fs::path(root) / "a.txt", "edited");

    // Without the sign-in's libraries the local commands work (libcurl needs libssl itself).
    const std::vector<std::string> signInLibraries = {libssl, httplib};
    ToolRun status = RunWithFilesHidden(signInLibraries, root, {"status"});
    if (status.status == kNoPrivateMount) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "modified: a.txt\n");
    ToolRun restore = RunWithFilesHidden(signInLibraries, root, {"restore", "a.txt"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadFile(root + "/a.txt"), "a");

    // Without libcrypto (and with it everything that needs it) the tool still starts and reports
    // on an unchanged tree; a command that must hash a changed file says what is missing.
    const std::vector<std::string> cryptoLibraries = {libcrypto, libssl, httplib};
    ToolRun version = RunWithFilesHidden(cryptoLibraries, root, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_THAT(version.out, HasSubstr("cubbo "));
    ToolRun help = RunWithFilesHidden(cryptoLibraries, root, {"help", "status"});
    EXPECT_EQ(help.status, 0) << help.err;
    // An unchanged tree is compared through its stat cache alone: nothing to hash. The restored
    // file must be older than the cache that the next status starts, hence the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(RunWithFilesHidden(signInLibraries, root, {"status"}).status, 0);
    ToolRun unchanged = RunWithFilesHidden(cryptoLibraries, root, {"status"});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_THAT(unchanged.out, HasSubstr("nothing to commit"));
    WriteFile(fs::path(root) / "a.txt", "b");  // same size: only its hash tells
    ToolRun hashing = RunWithFilesHidden(cryptoLibraries, root, {"status"});
    EXPECT_NE(hashing.status, 0);
    EXPECT_THAT(hashing.err, HasSubstr("cannot load libcrypto"));
    EXPECT_THAT(hashing.err, HasSubstr("libcrypto.so.3"));
    EXPECT_THAT(hashing.err, HasSubstr("apt install libssl3"));
}

#endif

}  // namespace
