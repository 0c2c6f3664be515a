// A clone asked for by a web page, wired as in the daemon, is an activity of its new folder
// while it runs (the window draws its progress there) and leaves nothing behind once done.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "cmds/cubbo-daemon/actions_server_hooks.h"
#include "cmds/cubbo-daemon/trusted_servers.h"
#include "devserver/testsupport/dev_server.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;

TEST(CloneActivityTest, ACloneIsTheActivityOfItsFolderUntilItEnds) {
    auto server = cubbo::testsupport::DevServer::Start({.seed = "demo"});
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    std::ofstream(fs::path(home.path()) / ".ferrovale" / kTrustedServersFileName)
        << server->url() << "\n";
    const std::string root = (fs::path(home.path()) / "ferrovale_assets" / "Demo Scene").string();

    AssetActivities activities;
    std::mutex mu;
    std::vector<AssetActivity> seen;  // the folder's activity after each change
    activities.OnChanged = [&] {
        if (auto a = activities.Of(root)) {
            std::lock_guard lock(mu);
            seen.push_back(*a);
        }
    };
    ActionsServerHooks hooks = DaemonActionsServerHooks(&activities);
    hooks.openURL = [](const std::string&) { return cornice::Ok(); };

    struct Case {
        const char* name;
        int wantStatus;
    };
    // The second request finds the folder there: the clone fails, and is forgotten all the same.
    for (const Case c : {Case{"first clone", 200}, Case{"folder exists", 500}}) {
        SCOPED_TRACE(c.name);
        seen.clear();
        const ActionAnswer answer = RunCloneAction({"Demo Scene", server->url()}, hooks);
        EXPECT_EQ(answer.status, c.wantStatus) << answer.message;
        EXPECT_FALSE(activities.Of(root));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().kind, AssetActivity::Kind::Clone);
        EXPECT_TRUE(seen.front().Busy());
        if (c.wantStatus == 200) {
            EXPECT_GE(seen.back().progress.filesDone, 1) << "no progress reported";
        }
    }
}

}  // namespace
}  // namespace cubbo_daemon
