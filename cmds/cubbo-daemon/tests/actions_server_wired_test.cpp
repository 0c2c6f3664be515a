// The clone action wired as in the daemon: the stored token, the assets folder in HOME, the real
// clone against the reference server, and the trusted-servers rule.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cmds/cubbo-daemon/actions_server_hooks.h"
#include "cmds/cubbo-daemon/trusted_servers.h"
#include "cornice/core/open_url.h"
#include "devserver/testsupport/dev_server.h"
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
    static void trustServer(const ScopedHome& home) {
        fs::create_directories(fs::path(home.path()) / ".ferrovale");
        std::ofstream(fs::path(home.path()) / ".ferrovale" / "trusted_servers")
            << server_->url() << "/\n";
    }

    static DevServer* server_;
    static std::string source_;
};
DevServer* WiredCloneAction::server_ = nullptr;
std::string WiredCloneAction::source_;

TEST_F(WiredCloneAction, NoStoredTokenAnswers500AndCreatesNothing) {
    ScopedHome home;
    trustServer(home);
    const ActionAnswer answer =
        RunCloneAction({"Demo Scene", server_->url() + "/query"}, DaemonActionsServerHooks());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.message, "Internal Server Error");
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "ferrovale_assets" / "Demo Scene"));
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
