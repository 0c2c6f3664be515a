// The working-copy commands of `cubbo` run as processes against the reference server: the whole
// life of a working copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"
#include "services/repository/repo.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::ReadFile;
using cubbo_cli_test::ToolRun;
using cubbo_cli_test::WriteFile;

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
    EXPECT_EQ(Tool({"status"}).out, "modified: a.txt\nnew:      c.txt\nremoved:  sub/b.txt\n");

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
    EXPECT_EQ(update.out, "both modified: ../a.txt\n");
    EXPECT_EQ(ReadFile((root / "a.txt").string()), "mine");
    EXPECT_FALSE(fs::exists(root / "sub/b.txt"));

    ToolRun artifacts = Tool({"artifacts"});
    ASSERT_EQ(artifacts.status, 0) << artifacts.err;
    EXPECT_EQ(artifacts.out, "artifacts/build/out.bin\n");
    EXPECT_EQ(ReadFile((root / "artifacts/build/out.bin").string()), "artifact");
}

}  // namespace
