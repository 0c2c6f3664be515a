// The working-copy commands of `cubbo` run as processes against the reference server: the whole
// life of a working copy, and the local commands on a system without libcurl.

#ifdef __linux__
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "cmds/cubbo/tests/tool_run.h"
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

#ifdef __linux__  // Windows links libcurl into the tool

// The file the system's loader finds for libcurl, or empty.
std::string SystemLibcurlPath() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    std::string path;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    ::dlclose(handle);
    return path;
}

constexpr int kNoPrivateMount = 125;

// Runs the tool in a private mount namespace where the libcurl file reads as empty, as on a
// system where it is missing or broken. Exit status kNoPrivateMount: the namespace could not be
// made (not root).
ToolRun RunWithoutLibcurl(const std::string& libcurl, const std::string& cwd,
                          const std::vector<std::string>& args) {
    const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-no-curl-");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    std::vector<std::string> all = {CUBBO_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/dev/null", libcurl.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(kNoPrivateMount);
        }
        if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ToolRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    cubbo::testsupport::RemoveAll(dir);
    return run;
}

// libcurl is loaded only by commands that talk to a server: the others work without it, and
// those that need it say which library is missing and what to install.
TEST_F(WorkingCopyCommandsTest, LocalCommandsRunWithoutLibcurl) {
    const std::string libcurl = SystemLibcurlPath();
    ASSERT_FALSE(libcurl.empty());
    Seed("cli-asset", {{"a.txt", "a"}});
    ASSERT_EQ(Tool({"--server", server_->url(), "clone", "cli-asset"}).status, 0);
    const std::string root = (fs::path(base_) / "cli-asset").string();
    WriteFile(fs::path(root) / "a.txt", "edited");

    ToolRun status = RunWithoutLibcurl(libcurl, root, {"status"});
    if (status.status == kNoPrivateMount) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "modified: a.txt\n");
    ToolRun restore = RunWithoutLibcurl(libcurl, root, {"restore", "a.txt"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(ReadFile(root + "/a.txt"), "a");

    ToolRun update = RunWithoutLibcurl(libcurl, root, {"update"});
    EXPECT_NE(update.status, 0);
    EXPECT_THAT(update.err, ::testing::HasSubstr("cannot load libcurl"));
    EXPECT_THAT(update.err, ::testing::HasSubstr("libcurl.so.4"));
    EXPECT_THAT(update.err, ::testing::HasSubstr("apt install libcurl4"));
}

#endif

}  // namespace
