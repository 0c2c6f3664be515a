// `cubbo info` run as a process against working copies in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"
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

    // Builds a working copy by hand, without a server. Neither of the two recorded files exists on
    // disk, so info has to print the record and not what is in the folder.
    Repo MakeWorkingCopy() {
        // No title is set here. The tests expect 'Logo', the name of the folder.
        Repo repo = newRepo((fs::path(base_) / "Logo").string());
        // The metadata folder has to exist before writeRepoData stores the record in it.
        fs::create_directories(fs::path(repo.RootDir) / ".cubbo-cli");
        fs::create_directories(fs::path(repo.RootDir) / "textures");
        repo.AssetID = "a1";
        repo.BaseIndex.RevisionId = "r2";
        // Paths in the record start with a slash that stands for the root of the working copy.
        // Neither form of the output shows it.
        repo.BaseIndex.Files["/logo.svg"] =
            "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d";
        repo.BaseIndex.Files["/textures/wood.png"] = "ab";
        repo.BaseIndex.Deps["Icons"] = DepInfo{"a7", "r9"};
        repo.ServerURL = "http://127.0.0.1:8080";
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a Repo.
        EXPECT_TRUE(repo.writeRepoData());
        return repo;
    }

    std::string base_;
};

TEST_F(InfoCommandTest, PrintsTheRecordAsTextWithPathsFromTheCurrentFolder) {
    const Repo repo = MakeWorkingCopy();
    // Started in textures, so wood.png shows as a bare name while logo.svg is one folder up.
    const ToolRun r = RunTool(repo.RootDir + "/textures", {"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so the padding that lines up the values is part of what is
    // tested.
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
    // nlohmann::json reads a braced list of pairs that each start with a string as an object and
    // other lists as arrays. The extra braces make 'files' and 'dependencies' arrays of objects,
    // even with a single entry. Paths count from the root here, not from the current folder.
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
    // Comparing parsed values leaves out the order of keys and the spacing.
    EXPECT_EQ(nlohmann::json::parse(r.out), want);

    // A record with nothing fetched yet: nulls and empty lists.
    Repo fresh = newRepo((fs::path(base_) / "New").string());
    // Nothing is set but what newRepo fills in, so id, server and revision are unset.
    fs::create_directories(fs::path(fresh.RootDir) / ".cubbo-cli");
    ASSERT_TRUE(fresh.writeRepoData());
    const auto empty = nlohmann::json::parse(RunTool(fresh.RootDir, {"info", "--json"}).out);
    // An unset value has to come out as null, not as an empty string, so a script can tell the two
    // apart. The outer parentheses keep the preprocessor from splitting the macro's argument at
    // the commas inside the braces.
    EXPECT_EQ(empty["asset"], (nlohmann::json{{"id", nullptr}, {"title", "New"}}));
    EXPECT_EQ(empty["server"], nullptr);
    EXPECT_EQ(empty["base"], (nlohmann::json{{"revision", nullptr},
                                             {"files", nlohmann::json::array()},
                                             {"dependencies", nlohmann::json::array()}}));
}

// The record holds what a server sent: the text shows it without a byte that would drive the
// terminal or break a line; --json keeps it (bytes that are not UTF-8 become U+FFFD).
TEST_F(InfoCommandTest, TitlesAreShownEscapedAndExactInJson) {
    // An empty json field means that the JSON output holds the title unchanged.
    struct Case {
        std::string title, shown, json;
    };
    // In the case that is not UTF-8, \xff can never start a character, and \xc3 needs a second
    // byte that '(' is not. Each of the two becomes one U+FFFD in JSON, and the '(' stays.
    const std::vector<Case> cases = {
        {"Esc \x1b]0;owned\x07\x1b[2Jgone", "Esc \\x1b]0;owned\\x07\\x1b[2Jgone"},
        {"CR over\rwritten", "CR over\\x0dwritten"},
        {"LF\nfake line", "LF\\x0afake line"},
        {"Tab\tcolumn", "Tab\\x09column"},
        {"C1 \xc2\x9bm red", "C1 \\xc2\\x9bm red"},
        {"Not UTF-8 \xff\xc3(", "Not UTF-8 \\xff\\xc3(", "Not UTF-8 \ufffd\ufffd("},
        {"Caf\u00e9 \u6728", "Caf\u00e9 \u6728"},
    };
    Repo repo = MakeWorkingCopy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        repo.AssetTitle = c.title;
        // The same text is also used as the name of a dependency, so one round checks both places
        // where a name is printed. Assigning a new map drops the entry of the round before.
        repo.BaseIndex.Deps = {{c.title, DepInfo{"a7", "r9"}}};
        ASSERT_TRUE(repo.writeRepoData());

        const ToolRun text = RunTool(repo.RootDir, {"info"});
        ASSERT_EQ(text.status, 0) << text.err;
        // The line feeds on both sides show that the title fills its line to the end and that
        // nothing of it spilled onto another.
        EXPECT_NE(text.out.find("\ntitle:         " + c.shown + "\n"), std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("\n  " + c.shown + "  asset a7, revision r9\n"), std::string::npos)
            << text.out;
        // Ten lines: root, asset id, title, base revision, server URL, the files count with two
        // rows and the dependencies count with one. A raw line feed in the title or the
        // dependency's name would add to that.
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 10) << text.out;
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\x1b'), 0);
        EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\r'), 0);

        const ToolRun json = RunTool(repo.RootDir, {"info", "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        const nlohmann::json record = nlohmann::json::parse(json.out);
        const std::string exact = c.json.empty() ? c.title : c.json;
        EXPECT_EQ(record["asset"]["title"], exact);
        EXPECT_EQ(record["base"]["dependencies"][0]["name"], exact);
    }
}

// The same through a clone from the reference server, whose asset and dependency carry such
// titles.
TEST_F(InfoCommandTest, AClonedAssetsTitlesAreShownEscaped) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string content = (fs::path(base_) / "content").string();
    cubbo_cli_test::WriteFile(fs::path(content) / "wood.txt", "oak");
    // The dependency is seeded first because the asset after it names it by title.
    server->Seed("Dep\x1b[2J\tx", content);
    server->Seed("Chair\x1b]0;owned\x07\r\nfake line", content, "", {"Dep\x1b[2J\tx"});

    // The target folder is given as 'chair', so the title with its control characters is not
    // needed as a folder name.
    const ToolRun clone = RunTool(base_, {"--server", server->url(), "clone",
                                          "Chair\x1b]0;owned\x07\r\nfake line", "chair"});
    ASSERT_EQ(clone.status, 0) << clone.err;
    const ToolRun info = RunTool(base_, {"-C", "chair", "info"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The title's CR and LF show as \x0d\x0a, so 'fake line' stays on the title's line.
    EXPECT_NE(info.out.find("\ntitle:         Chair\\x1b]0;owned\\x07\\x0d\\x0afake line\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\n  Dep\\x1b[2J\\x09x  asset "), std::string::npos) << info.out;
}

TEST_F(InfoCommandTest, AMovedWorkingCopyIsReported) {
    const Repo repo = MakeWorkingCopy();
    // The record still names the old folder. repo.RootDir keeps it as well, which is why the
    // expected message can be built from it after the move.
    fs::rename(repo.RootDir, fs::path(base_) / "Moved");
    const ToolRun r = RunTool(base_, {"-C", "Moved", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message names both places and the advice follows on a line of its own. With the output
    // checked to be empty, no part of the record may be printed before the move is noticed.
    EXPECT_EQ(r.err,
              "cubbo: Repo has been moved from '" + repo.RootDir + "' to '" +
                  services::repository::JoinPath({base_, "Moved"}) + "'\n" +
                  "hint: a working copy stays where it was cloned: move it back there, or clone "
                  "the asset again into the new place\n");
}

}  // namespace
