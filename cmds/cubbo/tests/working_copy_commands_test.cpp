// The working-copy commands of `cubbo` run as processes against the reference server: the whole
// life of a working copy, and the exit statuses of failures.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/repo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class WorkingCopyCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = cubbo::testsupport::DevServer::Start();
        home_ = std::make_unique<cubbo::testsupport::ScopedHome>(server_->TokenJson());
        base_ = cubbo::testsupport::MakeTempDir("cubbo-wc-cmds-");
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_); }

    // Runs the tool in the test's folder with the arguments (already quoted for the shell);
    // its output is not a terminal.
    ToolRun Tool(const std::string& args) {
        const fs::path out = fs::path(base_) / "out", err = fs::path(base_) / "err";
        const std::string cmd = "cd '" + base_ + "' && '" CUBBO_TOOL_PATH "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
        ToolRun r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    std::string Seed(const std::string& title, const std::map<std::string, std::string>& files,
                     const std::vector<std::string>& artifacts = {}) {
        const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-wc-seed-");
        for (const auto& [rel, content] : files) WriteFile(fs::path(dir) / rel, content);
        std::string revision = server_->Seed(title, dir, "seeded", {}, artifacts);
        cubbo::testsupport::RemoveAll(dir);
        return revision;
    }

    json StatusJson() {
        ToolRun r = Tool("status -C cli-asset --json");
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    }

    std::unique_ptr<cubbo::testsupport::DevServer> server_;
    std::unique_ptr<cubbo::testsupport::ScopedHome> home_;
    std::string base_;
};

TEST_F(WorkingCopyCommandsTest, LifeOfAWorkingCopy) {
    Seed("cli-asset", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const fs::path root = fs::path(base_) / "cli-asset";

    // The "/query" the web page may add is dropped; no progress line off a terminal.
    ToolRun clone = Tool("--server '" + server_->url() + "/query' clone cli-asset");
    ASSERT_EQ(clone.status, 0) << clone.err;
    EXPECT_EQ(clone.out, "");
    EXPECT_EQ(clone.err, "");
    EXPECT_EQ(ReadAll(root / "sub/b.txt"), "b");

    // The metadata file the clone wrote, as `cubbo info` shows it.
    ToolRun info = Tool("info -C cli-asset --json");
    ASSERT_EQ(info.status, 0) << info.err;
    json record = json::parse(info.out, nullptr, false);
    EXPECT_EQ(record["RootDir"], root.string());
    EXPECT_EQ(record["AssetTitle"], "cli-asset");
    EXPECT_EQ(record["ServerURL"], server_->url());
    EXPECT_EQ(record["BaseIndex"]["Files"].size(), 2u);
    EXPECT_EQ(record["BaseIndex"]["Files"].count("/a.txt"), 1u);

    WriteFile(root / "a.txt", "edited");
    fs::remove(root / "sub/b.txt");
    WriteFile(root / "c.txt", "new");
    EXPECT_EQ(
        StatusJson(),
        (json{{"files", {{"/a.txt", "Modified"}, {"/c.txt", "New"}, {"/sub/b.txt", "Removed"}}},
              {"deps", json::object()}}));
    ToolRun text = Tool("status -C cli-asset");
    EXPECT_EQ(text.out, "Modified /a.txt\nNew /c.txt\nRemoved /sub/b.txt\n");

    ToolRun restore = Tool("restore -C cli-asset sub/b.txt");
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadAll(root / "sub/b.txt"), "b");

    ToolRun commit = Tool("commit -C cli-asset -m 'from the tool'");
    ASSERT_EQ(commit.status, 0) << commit.err;
    ASSERT_FALSE(commit.out.empty());
    const std::string revision = commit.out.substr(0, commit.out.size() - 1);
    EXPECT_EQ(commit.out, revision + "\n");
    json afterCommit = StatusJson();
    for (const auto& [key, status] : afterCommit["files"].items())
        EXPECT_EQ(status, "Untouched") << key;
    auto opened = services::repository::OpenRepo(root.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->BaseIndex.RevisionId, revision);

    // A newer revision on the server that collides with a local edit.
    const fs::path art = fs::path(base_) / "out.bin";
    WriteFile(art, "artifact");
    Seed("cli-asset", {{"a.txt", "theirs"}, {"c.txt", "new"}}, {"build/out.bin=" + art.string()});
    WriteFile(root / "a.txt", "mine");
    ToolRun update = Tool("update -C cli-asset --soft");
    ASSERT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.out, "both modified: /a.txt\n");
    EXPECT_EQ(ReadAll(root / "a.txt"), "mine");
    EXPECT_FALSE(fs::exists(root / "sub/b.txt"));

    ToolRun artifacts = Tool("artifacts -C cli-asset");
    ASSERT_EQ(artifacts.status, 0) << artifacts.err;
    EXPECT_EQ(artifacts.out, "artifacts/build/out.bin\n");
    EXPECT_EQ(ReadAll(root / "artifacts/build/out.bin"), "artifact");
}

TEST_F(WorkingCopyCommandsTest, FailuresAndUsageErrors) {
    Seed("cli-fail", {{"a.txt", "a"}});
    ASSERT_EQ(Tool("--server '" + server_->url() + "' clone cli-fail here").status, 0);

    struct Case {
        std::string args;
        int status;
        std::string err;  // expected standard error, or "" for any non-empty text
    };
    const std::vector<Case> cases = {
        {"--server '" + server_->url() + "' clone cli-fail here", 1,
         "'" + base_ + "/here' already exists\n"},
        {"--server '" + server_->url() + "' clone no-such-asset", 1, "Asset not found\n"},
        {"commit -C here -m ' '", 1, "empty commit message\n"},
        {"commit -C here -m 'nothing'", 1, "nothing to commit\n"},
        {"restore -C here missing.txt", 1, "file '" + base_ + "/here/missing.txt' not in index\n"},
        {"status -C no-such-folder", 1, ""},
        {"commit -C here", 2, ""},
        {"restore -C here", 2, ""},
        {"clone", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.err.empty()) {
            EXPECT_FALSE(r.err.empty());
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

}  // namespace
