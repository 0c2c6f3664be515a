// `cubbo assets` run as a process against the reference server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/tests/capture_server.h"

namespace {

using cubbo_cli_test::RunTool;
using cubbo_cli_test::ToolRun;

TEST(AssetsCommandTest, ListsAndSearchesAssets) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string content = cubbo::testsupport::MakeTempDir("cubbo-assets-cmd-");
    std::ofstream(content + "/wood.txt") << "oak";
    // Seed returns the new revision's id, which the listing has to show as the last column of that
    // asset's line.
    const std::string revision = server->Seed("Oak Table", content, "first");
    const std::string other = server->Seed("Pine Chair", content, "first");
    cubbo::testsupport::RemoveAll(content);

    // "/query" at the end of the URL is dropped; --server works before and after the command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"assets", "--server", server->url() + "/query"},
          std::vector<std::string>{"--server", server->url(), "assets"}}) {
        SCOPED_TRACE(args.front());
        ToolRun all = RunTool(home.path(), args);
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_NE(all.out.find("Oak Table\t"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("\t" + revision + "\n"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("Pine Chair\t"), std::string::npos) << all.out;
        // Two line feeds for two assets: the listing has no heading or closing line, which keeps
        // it simple to read from a script.
        EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2);
    }

    ToolRun found = RunTool(home.path(), {"assets", "--server", server->url(), "--search", "Pine"});
    ASSERT_EQ(found.status, 0) << found.err;
    // The search result has to start with the matching title, so nothing may be printed before it.
    // With the count of one line below, this also shows that 'Oak Table' was filtered out.
    EXPECT_EQ(found.out.rfind("Pine Chair\t", 0), 0u) << found.out;
    EXPECT_NE(found.out.find("\t" + other + "\n"), std::string::npos);
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);
}

// Titles are the server's text: each shows on its own line in its own column, without a byte
// that would drive the terminal; --json keeps them exact.
TEST(AssetsCommandTest, TitlesAreShownEscapedAndExactInJson) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string content = cubbo::testsupport::MakeTempDir("cubbo-assets-cmd-");
    std::ofstream(content + "/wood.txt") << "oak";
    struct Case {
        std::string title, shown;
    };
    // The titles cover escape sequences, characters that would break a line or column, a C1
    // control (U+009B, two bytes in UTF-8 and so two escapes) and an invisible direction mark of
    // three bytes. The last one is printable text outside ASCII and must come through unchanged.
    const std::vector<Case> cases = {
        {"Esc \x1b]0;owned\x07\x1b[2Jgone", "Esc \\x1b]0;owned\\x07\\x1b[2Jgone"},
        {"CR over\rwritten", "CR over\\x0dwritten"},
        {"LF\nfake line", "LF\\x0afake line"},
        {"Tab\tfake column", "Tab\\x09fake column"},
        {"C1 \xc2\x9bm red", "C1 \\xc2\\x9bm red"},
        {"Right-to-left \u202e txt.exe", "Right-to-left \\xe2\\x80\\xae txt.exe"},
        {"Caf\u00e9 \u6728", "Caf\u00e9 \u6728"},
    };
    // Keyed by the escaped title because that is what the first column of the listing holds, so
    // the two maps can be compared directly.
    std::map<std::string, std::string> revisionOf;  // by shown title
    for (const Case& c : cases) revisionOf[c.shown] = server->Seed(c.title, content, "first");
    cubbo::testsupport::RemoveAll(content);

    const ToolRun text = RunTool(home.path(), {"--server", server->url(), "assets"});
    ASSERT_EQ(text.status, 0) << text.err;
    std::map<std::string, std::string> listed;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // Two tabs make three columns. A raw tab in a title would add one, and a raw line feed
        // would split the title over two lines, the first of them without tabs.
        ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
        // The cast matters where char is signed: the bytes of 'é' would be negative there and fail
        // the comparison with 0x20.
        for (char ch : line) EXPECT_TRUE(ch == '\t' || static_cast<unsigned char>(ch) >= 0x20);
        listed[line.substr(0, line.find('\t'))] = line.substr(line.rfind('\t') + 1);
    }
    // Comparing whole maps catches a missing title, an extra one and a title shown beside another
    // asset's revision.
    EXPECT_EQ(listed, revisionOf) << text.out;

    const ToolRun json = RunTool(home.path(), {"--server", server->url(), "assets", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json listing = nlohmann::json::parse(json.out);
    std::vector<std::string> titles;
    for (const auto& asset : listing.at("assets")) {
        titles.push_back(asset.at("title"));
    }
    std::vector<std::string> seeded;
    for (const Case& c : cases) seeded.push_back(c.title);
    // Both lists are sorted because the order in which the server lists assets is not what is
    // tested here.
    std::sort(titles.begin(), titles.end());
    std::sort(seeded.begin(), seeded.end());
    EXPECT_EQ(titles, seeded);
}

// An error page of some MiB (a proxy's, say) shows as its start and its size.
TEST(AssetsCommandTest, ALongErrorPageIsShownInShort) {
    services::cubbo::testing::CaptureServer hostile;
    // The page is 12 + 5242880 + 14 = 5242906 bytes long, and that full size is what the message
    // has to report.
    const std::string page = "<html><body>" + std::string(5 << 20, 'x') + "</body></html>";
    hostile.Answer(500, page);
    cubbo::testsupport::ScopedHome home(R"({"access_token":"a","token_type":"Bearer"})");
    const ToolRun r = RunTool(home.path(), {"--server", hostile.Url(), "assets"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The excerpt is 200 characters: the 12 of '<html><body>' and 188 of the filler. The ellipsis
    // and the size in bytes follow.
    EXPECT_EQ(r.err, "cubbo: returned error 500 Internal Server Error: <html><body>" +
                         std::string(188, 'x') + "\u2026 (" + std::to_string(page.size()) +
                         " bytes)\n");
}

}  // namespace
