// `cubbo info` run as a process against working copies in a temporary folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "services/repository/repo.h"

namespace {

namespace fs = std::filesystem;
using services::repository::DepInfo;
using services::repository::newRepo;
using services::repository::Repo;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class InfoCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("info_command_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the tool in folder cwd with the arguments (already quoted for the shell).
    ToolRun Tool(const fs::path& cwd, const std::string& args) {
        const std::string cmd = "cd '" + cwd.string() + "' && '" CUBBO_TOOL_PATH "' " + args +
                                " >'" + (base_ / "out").string() + "' 2>'" +
                                (base_ / "err").string() + "'";
        ToolRun r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadAll(base_ / "out");
        r.err = ReadAll(base_ / "err");
        return r;
    }

    Repo MakeWorkingCopy() {
        Repo repo = newRepo((base_ / "Logo").string());
        fs::create_directories(fs::path(repo.RootDir) / ".cubbo-cli");
        repo.AssetID = "a1";
        repo.BaseIndex.RevisionId = "r2";
        repo.BaseIndex.Files["/logo.svg"] =
            "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d";
        repo.BaseIndex.Files["/textures/wood.png"] = "ab";
        repo.BaseIndex.Deps["Icons"] = DepInfo{"a7", "r9"};
        repo.ServerURL = "http://127.0.0.1:8080";
        EXPECT_TRUE(repo.writeRepoData());
        return repo;
    }

    fs::path base_;
};

TEST_F(InfoCommandTest, PrintsTheRecordAsText) {
    const Repo repo = MakeWorkingCopy();
    const ToolRun r = Tool(repo.RootDir, "info");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "root:          " + repo.RootDir +
                  "\n"
                  "asset id:      a1\n"
                  "title:         Logo\n"
                  "base revision: r2\n"
                  "server URL:    http://127.0.0.1:8080\n"
                  "files:         2\n"
                  "  3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d  /logo.svg\n"
                  "  ab  /textures/wood.png\n"
                  "dependencies:  1\n"
                  "  Icons  asset a7, revision r9\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(InfoCommandTest, PrintsTheRecordAsJson) {
    const Repo repo = MakeWorkingCopy();
    // -C names the folder relative to the current one, with a trailing separator.
    const ToolRun r = Tool(base_, "info -C Logo/ --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    const nlohmann::json want = {
        {"RootDir", repo.RootDir},
        {"AssetID", "a1"},
        {"AssetTitle", "Logo"},
        {"BaseIndex",
         {{"RevisionId", "r2"},
          {"Files",
           {{"/logo.svg", "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d"},
            {"/textures/wood.png", "ab"}}},
          {"Deps", {{"Icons", {{"Id", "a7"}, {"RevisionId", "r9"}}}}}}},
        {"ServerURL", "http://127.0.0.1:8080"},
    };
    EXPECT_EQ(j, want);
    // Keys in the order of the record.
    EXPECT_LT(r.out.find("\"RootDir\""), r.out.find("\"AssetID\""));
    EXPECT_LT(r.out.find("\"BaseIndex\""), r.out.find("\"ServerURL\""));
}

TEST_F(InfoCommandTest, EmptyRecordPrintsEmptyMaps) {
    Repo repo = newRepo((base_ / "New").string());
    fs::create_directories(fs::path(repo.RootDir) / ".cubbo-cli");
    ASSERT_TRUE(repo.writeRepoData());
    const ToolRun r = Tool(base_, "info -C New --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["AssetTitle"], "New");
    EXPECT_EQ(j["BaseIndex"]["Files"], nlohmann::json::object());
    EXPECT_EQ(j["BaseIndex"]["Deps"], nlohmann::json::object());
    EXPECT_EQ(j["ServerURL"], "");
}

TEST_F(InfoCommandTest, ErrorsGoToStandardError) {
    fs::create_directories(base_ / "Plain");
    ToolRun r = Tool(base_, "info -C Plain");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open " + (base_ / "Plain").string() +
                         "/.cubbo-cli/repo_data: No such file or directory\n");

    const Repo repo = MakeWorkingCopy();
    fs::rename(repo.RootDir, base_ / "Moved");
    r = Tool(base_, "info -C Moved");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Repo has been moved from '" + repo.RootDir + "' to '" +
                         (base_ / "Moved").string() + "'\n");

    r = Tool(base_, "info --bogus");
    EXPECT_EQ(r.status, 2);
    r = Tool(base_, "info -C");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
