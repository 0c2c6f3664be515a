// `cubbo assets` run as a process against the reference server.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devserver/testsupport/dev_server.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AssetsCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = cubbo::testsupport::DevServer::Start();
        dir_ = cubbo::testsupport::MakeTempDir("cubbo-assets-cmd-");
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(dir_); }

    // Runs the tool with the arguments (already quoted for the shell).
    ToolRun Tool(const std::string& args) {
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        const std::string cmd =
            "'" CUBBO_TOOL_PATH "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
        ToolRun r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readAll(out);
        r.err = readAll(err);
        return r;
    }

    std::unique_ptr<cubbo::testsupport::DevServer> server_;
    std::string dir_;
};

TEST_F(AssetsCommandTest, ListsAndSearchesAssets) {
    cubbo::testsupport::ScopedHome home(server_->TokenJson());
    std::string content = dir_ + "/content";
    std::system(("mkdir -p '" + content + "' && echo oak > '" + content + "/wood.txt'").c_str());
    std::string revision = server_->Seed("Oak Table", content, "first");
    std::string other = server_->Seed("Pine Chair", content, "first");

    // "/query" at the end of the URL is dropped; --server works before and after the command.
    for (const std::string& args : {"assets --server '" + server_->url() + "/query'",
                                    "--server '" + server_->url() + "' assets"}) {
        SCOPED_TRACE(args);
        ToolRun all = Tool(args);
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_NE(all.out.find("Oak Table\t"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("\t" + revision + "\n"), std::string::npos) << all.out;
        EXPECT_NE(all.out.find("Pine Chair\t"), std::string::npos) << all.out;
        EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2);
    }

    ToolRun found = Tool("assets --server '" + server_->url() + "' --search Pine");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out.rfind("Pine Chair\t", 0), 0u) << found.out;
    EXPECT_NE(found.out.find("\t" + other + "\n"), std::string::npos);
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);
}

TEST_F(AssetsCommandTest, FailuresGoToStandardErrorWithStatusOne) {
    {
        cubbo::testsupport::ScopedHome home;  // no token
        ToolRun r = Tool("assets --server '" + server_->url() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "no token found, you need to login first\n");
    }
    {
        // A token the server does not accept: its refusal as the transport's status error.
        std::string token = server_->TokenJson();
        auto at = token.find("\"access_token\":\"") + 16;
        token.replace(at, token.find('"', at) - at, "forged");
        cubbo::testsupport::ScopedHome home(token);
        ToolRun r = Tool("assets --server '" + server_->url() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("returned error 401 Unauthorized: ", 0), 0u) << r.err;
    }
}

}  // namespace
