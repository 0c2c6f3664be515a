// `cubbo assets` run as a process against the reference server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"

namespace {

using cubbo_cli_test::RunTool;
using cubbo_cli_test::ToolRun;

TEST(AssetsCommandTest, ListsAndSearchesAssets) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string content = cubbo::testsupport::MakeTempDir("cubbo-assets-cmd-");
    std::ofstream(content + "/wood.txt") << "oak";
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
        EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2);
    }

    ToolRun found = RunTool(home.path(), {"assets", "--server", server->url(), "--search", "Pine"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out.rfind("Pine Chair\t", 0), 0u) << found.out;
    EXPECT_NE(found.out.find("\t" + other + "\n"), std::string::npos);
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);
}

}  // namespace
