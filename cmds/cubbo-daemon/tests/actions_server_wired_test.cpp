// The clone action wired as in the daemon: the stored token, the assets folder in HOME, the real
// clone against the reference server, and the trusted-servers rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cmds/cubbo-daemon/actions_server_hooks.h"
#include "cmds/cubbo-daemon/trusted_servers.h"
#include "cornice/core/open_url.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/free_port.h"
#include "services/cubbo/server_url.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::DevServer;
using cubbo::testsupport::ScopedHome;

class WiredCloneAction : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = DevServer::Start({.seed = "demo"}).release();
        source_ = cubbo::testsupport::MakeTempDir("wired-clone-src");
    }
    static void TearDownTestSuite() {
        delete server_;
        fs::remove_all(source_);
    }

    // Trusts the test server, whose port is not the default one.
    static void trustServer(const ScopedHome& home, const std::string& more = "") {
        fs::create_directories(fs::path(home.path()) / ".ferrovale");
        std::ofstream(fs::path(home.path()) / ".ferrovale" / "trusted_servers")
            << server_->url() << "/\n"
            << more << "\n";
    }

    static DevServer* server_;
    static std::string source_;
};
DevServer* WiredCloneAction::server_ = nullptr;
std::string WiredCloneAction::source_;

// A clone that fails tells the page only the fixed text, whatever the cause (a page must not
// learn which assets the user has or whether they are signed in), and the daemon's output the
// error itself, in one line; nothing is left in the assets folder.
TEST_F(WiredCloneAction, AFailedCloneTellsItsCauseOnlyToTheOutput) {
    const std::string token = server_->TokenJson();
    const std::string down = "http://127.0.0.1:" + std::to_string(cubbo::testsupport::FreePort());
    struct Case {
        std::string label, name, serverURL;
        bool signedIn;
        std::string logged;  // a part of the cause's own text in the output line
    };
    const std::vector<Case> cases = {
        {"asset does not exist", "No Such Asset", server_->url(), true, "Asset not found"},
        {"working copy exists", "Demo Model", server_->url(), true, "already exists"},
        {"signed out", "Demo Scene", server_->url(), false, "no token found"},
        {"server down", "Demo Scene", down, true, down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedHome home(c.signedIn ? token : "");
        trustServer(home, down);
        const fs::path assets = fs::path(home.path()) / "ferrovale_assets";
        fs::create_directories(assets / "Demo Model");
        std::ofstream(assets / "Demo Model" / "mine.txt") << "local work";
        ActionsServerHooks hooks = DaemonActionsServerHooks();
        hooks.openURL = [](const std::string&) -> cornice::Result<void> { return cornice::Ok(); };

        testing::internal::CaptureStdout();
        const ActionAnswer answer = RunCloneAction({c.name, c.serverURL}, hooks);
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.key, "message");
        EXPECT_EQ(answer.message, "Internal Server Error");
        EXPECT_EQ(output.rfind("clone of '" + c.name + "' for a web page failed: ", 0), 0u)
            << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_TRUE(output.ends_with("\n"));
        EXPECT_EQ(output.find("Bearer"), std::string::npos) << output;

        // Nothing new in the assets folder, and the user's folder as it was.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(assets)) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"Demo Model"});
        EXPECT_EQ(
            std::distance(fs::directory_iterator(assets / "Demo Model"), fs::directory_iterator()),
            1);
    }
}

TEST_F(WiredCloneAction, ClonesFromATrustedServerAndRefusesAnExistingFolder) {
    ScopedHome home(server_->TokenJson());
    trustServer(home);
    ActionsServerHooks hooks = DaemonActionsServerHooks();
    std::vector<std::string> opened;
    hooks.openURL = [&](const std::string& url) -> cornice::Result<void> {
        opened.push_back(url);
        return cornice::Ok();
    };
    const fs::path root = fs::path(home.path()) / "ferrovale_assets" / "Demo Textures";

    const ActionAnswer first = RunCloneAction({"Demo Textures", server_->url() + "/query"}, hooks);
    EXPECT_EQ(first.status, 200) << first.message;
    EXPECT_TRUE(fs::exists(root / ".cubbo-cli" / "repo_data"));
    EXPECT_EQ(opened, std::vector<std::string>{cornice::FileURL(root.string())});

    std::ofstream(root / "mine.txt") << "local work";
    const ActionAnswer second = RunCloneAction({"Demo Textures", server_->url()}, hooks);
    EXPECT_EQ(second.status, 500);
    EXPECT_TRUE(fs::exists(root / "mine.txt"));
    EXPECT_EQ(opened.size(), 1u);
}

// A clone that fails half way (here: the page asks for an asset before it exists) removes the
// folder it made, so that the page's retry can clone.
TEST_F(WiredCloneAction, AFailedCloneLeavesNothingAndTheRetrySucceeds) {
    ScopedHome home(server_->TokenJson());
    trustServer(home);
    ActionsServerHooks hooks = DaemonActionsServerHooks();
    hooks.openURL = [](const std::string&) -> cornice::Result<void> { return cornice::Ok(); };
    const fs::path root = fs::path(home.path()) / "ferrovale_assets" / "Late Asset";

    EXPECT_NE(RunCloneAction({"Late Asset", server_->url()}, hooks).status, 200);
    EXPECT_FALSE(fs::exists(root));

    std::ofstream(fs::path(source_) / "late.txt") << "late";
    server_->Seed("Late Asset", source_, "first");
    const ActionAnswer retry = RunCloneAction({"Late Asset", server_->url()}, hooks);
    EXPECT_EQ(retry.status, 200) << retry.message;
    EXPECT_TRUE(fs::exists(root / "late.txt"));
}

TEST_F(WiredCloneAction, WorkingCopiesMakeTheirServersTrusted) {
    ScopedHome home(server_->TokenJson());
    EXPECT_FALSE(IsTrustedServer(server_->url(), TrustedServers()));
    EXPECT_FALSE(IsTrustedServer(services::cubbo::kDefaultServerURL, TrustedServers()));

    // A working copy of this server in the assets folder: its server is trusted from then on.
    trustServer(home);
    ActionsServerHooks hooks = DaemonActionsServerHooks();
    hooks.openURL = [](const std::string&) -> cornice::Result<void> { return cornice::Ok(); };
    ASSERT_EQ(RunCloneAction({"Demo Model", server_->url()}, hooks).status, 200);
    fs::remove(fs::path(home.path()) / ".ferrovale" / "trusted_servers");
    for (const std::string& named : {server_->url() + "/query", server_->url() + "/"}) {
        EXPECT_TRUE(IsTrustedServer(services::cubbo::ServerBaseURL(named), TrustedServers()));
    }
}

}  // namespace
}  // namespace cubbo_daemon
