// `cubbo info` run as a process against working copies in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cmds/cubbo/tests/tool_run.h"
#include "services/repository/paths.h"
#include "services/repository/repo.h"
#include "services/repository/tests/native_path.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::RunTool;
using cubbo_cli_test::ToolRun;
using services::repository::DepInfo;
using services::repository::newRepo;
using services::repository::Repo;
using services::repository::testing::NativePath;

class InfoCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { base_ = cubbo::testsupport::MakeTempDir("cubbo-info-"); }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_); }

    Repo MakeWorkingCopy() {
        Repo repo = newRepo((fs::path(base_) / "Logo").string());
        fs::create_directories(fs::path(repo.RootDir) / ".cubbo-cli");
        fs::create_directories(fs::path(repo.RootDir) / "textures");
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

    std::string base_;
};

TEST_F(InfoCommandTest, PrintsTheRecordAsTextWithPathsFromTheCurrentFolder) {
    const Repo repo = MakeWorkingCopy();
    const ToolRun r = RunTool(repo.RootDir + "/textures", {"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "root:          " + repo.RootDir +
            "\n"
            "asset id:      a1\n"
            "title:         Logo\n"
            "base revision: r2\n"
            "server URL:    http://127.0.0.1:8080\n"
            "files:         2\n"
            "  3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d  " +
            NativePath("../logo.svg") +
            "\n"
            "  ab  wood.png\n"
            "dependencies:  1\n"
            "  Icons  asset a7, revision r9\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(InfoCommandTest, PrintsTheRecordAsJson) {
    const Repo repo = MakeWorkingCopy();
    // -C names the folder relative to the current one, with a trailing separator.
    const ToolRun r = RunTool(base_, {"info", "-C", "Logo/", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json want = {
        {"version", 1},
        {"root", repo.RootDir},
        {"asset", {{"id", "a1"}, {"title", "Logo"}}},
        {"server", "http://127.0.0.1:8080"},
        {"base",
         {{"revision", "r2"},
          {"files",
           {{{"path", "logo.svg"},
             {"sha256", "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d"}},
            {{"path", "textures/wood.png"}, {"sha256", "ab"}}}},
          {"dependencies", {{{"name", "Icons"}, {"asset", "a7"}, {"revision", "r9"}}}}}},
    };
    EXPECT_EQ(nlohmann::json::parse(r.out), want);

    // A record with nothing fetched yet: nulls and empty lists.
    Repo fresh = newRepo((fs::path(base_) / "New").string());
    fs::create_directories(fs::path(fresh.RootDir) / ".cubbo-cli");
    ASSERT_TRUE(fresh.writeRepoData());
    const auto empty = nlohmann::json::parse(RunTool(fresh.RootDir, {"info", "--json"}).out);
    EXPECT_EQ(empty["asset"], (nlohmann::json{{"id", nullptr}, {"title", "New"}}));
    EXPECT_EQ(empty["server"], nullptr);
    EXPECT_EQ(empty["base"], (nlohmann::json{{"revision", nullptr},
                                             {"files", nlohmann::json::array()},
                                             {"dependencies", nlohmann::json::array()}}));
}

TEST_F(InfoCommandTest, AMovedWorkingCopyIsReported) {
    const Repo repo = MakeWorkingCopy();
    fs::rename(repo.RootDir, fs::path(base_) / "Moved");
    const ToolRun r = RunTool(base_, {"-C", "Moved", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "cubbo: Repo has been moved from '" + repo.RootDir + "' to '" +
                  services::repository::JoinPath({base_, "Moved"}) + "'\n");
}

}  // namespace
