// A server that answers slowly or not at all during a watcher pass: the pass still ends (each
// request of a check is time-limited), the other working copies are checked in the same pass,
// and the stalled one is checked again on a later pass once its server answers.

#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "services/repository/clone.h"
#include "tests/faults/fault_proxy.h"
#include "tests/faults/fault_support.h"

namespace cubbo::faults {
namespace {

namespace repository = services::repository;
using namespace std::chrono_literals;

// Short, so that the test does not wait for the daemon's own limit
// (RepoWatcher::kRequestTimeLimit).
constexpr auto kTimeLimit = 1s;
// Far beyond anything a pass with kTimeLimit needs: reaching it means the pass hangs.
constexpr auto kHang = 120s;

struct Watched {
    cubbo_daemon::RepoWatcher watcher;
    std::mutex mu;
    std::set<std::string> outdated;

    Watched() {
        watcher.StartService = [](const std::string& url) {
            return cubbo_daemon::startCubboServiceWithTimeLimit(url, kTimeLimit);
        };
        watcher.NotifyOutdated = [this](const std::string& name) {
            std::lock_guard lock(mu);
            outdated.insert(name);
        };
        watcher.NotifyAssetListModified = [] {};
    }

    // One pass, on a thread of its own so that a pass that hangs fails the test instead of
    // blocking it; release() is called to free a hanging pass before giving up on it.
    void Pass(FaultProxy& proxy) {
        auto pass = std::async(std::launch::async, [this] { watcher.RunPass(); });
        if (pass.wait_for(kHang) != std::future_status::ready) {
            ADD_FAILURE() << "the watcher pass hangs while the server does not answer";
            proxy.SetMode(FaultProxy::Mode::Pass);
        }
        pass.get();
    }

    std::string Remote(const std::string& name) {
        for (const auto& a : watcher.Assets()) {
            if (a.Name == name) return a.RemoteRevision;
        }
        return "<not listed>";
    }
};

std::string CloneInto(const std::string& serverURL, const std::string& title) {
    auto dir = cubbo_daemon::localAssetsDir();
    if (!dir) throw std::runtime_error(dir.error().message());
    auto service = ServerEnvironment::Get().NewService(serverURL);
    auto repo = repository::Clone(*dir + "/" + title, *service, repository::FromAssetTitle(title));
    if (!repo) throw std::runtime_error(repo.error().message());
    return repo->BaseIndex.RevisionId;
}

TEST(StalledServer, OtherWorkingCopiesAreCheckedAndTheStalledOneOnceItAnswers) {
    auto& env = ServerEnvironment::Get();
    FaultProxy proxy(env.server().url());
    // "a-..." comes first in the list, so the others are checked after the stalled request.
    env.Seed("a-stalled", {{"a.txt", "1"}});
    env.Seed("b-direct", {{"b.txt", "1"}});
    const std::string a1 = CloneInto(proxy.url(), "a-stalled");
    const std::string b1 = CloneInto(env.server().url(), "b-direct");
    Watched w;

    proxy.SetMode(FaultProxy::Mode::Stall);
    w.Pass(proxy);
    EXPECT_GE(proxy.stalledRequests(), 1);
    EXPECT_EQ(w.Remote("a-stalled"), "");
    EXPECT_EQ(w.Remote("b-direct"), b1);

    const std::string a2 = env.Seed("a-stalled", {{"a.txt", "2"}});
    const std::string b2 = env.Seed("b-direct", {{"b.txt", "2"}});
    w.Pass(proxy);  // still stalled
    EXPECT_EQ(w.Remote("a-stalled"), "");
    EXPECT_EQ(w.Remote("b-direct"), b2);

    proxy.SetMode(FaultProxy::Mode::Pass);
    w.Pass(proxy);
    EXPECT_EQ(w.Remote("a-stalled"), a2);
    EXPECT_EQ(w.Remote("b-direct"), b2);
    std::lock_guard lock(w.mu);
    EXPECT_EQ(w.outdated, (std::set<std::string>{"a-stalled", "b-direct"}));
    (void)a1;
}

TEST(StalledServer, SlowAnswersWithinTheLimitAreWaitedFor) {
    auto& env = ServerEnvironment::Get();
    FaultProxy proxy(env.server().url());
    proxy.SetSlowDelay(kTimeLimit / 3);
    const std::string c1 = env.Seed("c-slow", {{"c.txt", "1"}});
    CloneInto(proxy.url(), "c-slow");
    Watched w;

    proxy.SetMode(FaultProxy::Mode::Slow);
    w.Pass(proxy);
    EXPECT_EQ(w.Remote("c-slow"), c1);
}

// An expired token is refreshed before the check's request; an identity service that does not
// answer must not hold the pass up either.
TEST(StalledServer, StalledTokenRefreshDoesNotHoldUpThePass) {
    auto& env = ServerEnvironment::Get();
    FaultProxy proxy(env.server().url());
    const std::string d1 = env.Seed("d-refresh", {{"d.txt", "1"}});
    CloneInto(env.server().url(), "d-refresh");

    // An expired token whose refreshes go through the proxy.
    auto token = cornice::idam::DecodeTokenJSON(env.server().TokenJson(-60));
    ASSERT_TRUE(token) << token.error().message();
    const std::string tokenPath = env.home() + "/.ferrovale/token";
    const auto saved = ReadFile(tokenPath);
    token->TokenURL = proxy.url() + "/idam/token/v4";
    auto json = cornice::idam::EncodeTokenJSON(*token);
    ASSERT_TRUE(json);
    WriteFile(tokenPath, *json);
    Watched w;

    proxy.SetMode(FaultProxy::Mode::Stall);
    w.Pass(proxy);
    EXPECT_GE(proxy.stalledRequests(), 1);
    EXPECT_EQ(w.Remote("d-refresh"), "");

    proxy.SetMode(FaultProxy::Mode::Pass);
    w.Pass(proxy);
    EXPECT_EQ(w.Remote("d-refresh"), d1);
    WriteFile(tokenPath, *saved);
}

}  // namespace
}  // namespace cubbo::faults
