// The watcher against the reference server: working copies cloned into a temporary home's
// assets folder, passes run one by one, and what each pass notified, refreshed and printed.

#include "cmds/cubbo-daemon/repo_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cmds/cubbo-daemon/tests/watcher_world.h"
#include "cornice/core/http_client.h"
#include "services/appconfig/stored_token_service.h"
#include "tests/faults/fault_proxy.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using testing::PassRecord;
using testing::WatcherWorld;
using Rows = std::vector<std::vector<std::string>>;

// Revision ids are known only once seeded: scenarios name them, and the expectations use the
// names ("" stays empty).
using Revisions = std::map<std::string, std::string>;
// What happens before a pass.
using Before = std::function<void(WatcherWorld&, Revisions&)>;

struct PassExpectation {
    Before before;
    std::vector<std::string> notified;
    bool refreshed = false;
    // Rows as (name, base, remote), revisions by their names in the scenario.
    Rows rows;
    // Texts each printed at least once during the pass; nothing printed when empty.
    std::vector<std::string> printed;
    int servicesBuilt = -1;  // checked when >= 0
};

struct Scenario {
    const char* name;
    bool withToken = true;
    std::vector<PassExpectation> passes;
};

void Check(const PassRecord& got, const PassExpectation& want, const WatcherWorld& world,
           const Revisions& revisions) {
    EXPECT_EQ(got.notified, want.notified);
    EXPECT_EQ(got.refreshes, want.refreshed ? 1 : 0);
    Rows wantRows = want.rows;
    for (auto& row : wantRows) {
        for (std::size_t i = 1; i < row.size(); ++i) {
            if (!row[i].empty()) row[i] = revisions.at(row[i]);
        }
    }
    EXPECT_EQ(world.Rows(), wantRows);
    if (want.printed.empty()) {
        EXPECT_EQ(got.printed, "");
    }
    for (const std::string& text : want.printed) {
        EXPECT_NE(got.printed.find(text), std::string::npos) << "printed:\n" << got.printed;
    }
    if (want.servicesBuilt >= 0) {
        EXPECT_EQ(got.servicesBuilt, want.servicesBuilt);
    }
}

class RepoWatcherTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(RepoWatcherTest, PassByPass) {
    const Scenario& scenario = GetParam();
    WatcherWorld world(scenario.withToken);
    Revisions revisions;
    for (std::size_t i = 0; i < scenario.passes.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        const PassExpectation& want = scenario.passes[i];
        if (want.before) want.before(world, revisions);
        PassRecord got = world.Pass();
        Check(got, want, world, revisions);
    }
}

// Seeds revision `revision` of the asset title, under that name, and clones the asset.
void SeedAndClone(WatcherWorld& w, Revisions& r, const std::string& title,
                  const std::string& revision) {
    r[revision] = w.Seed(title, revision);
    w.Clone(title);
}

// Anvil cloned at a1.
void AnvilCloned(WatcherWorld& w, Revisions& r) {
    SeedAndClone(w, r, "Anvil", "a1");
}

// Anvil cloned at a1, then Bench at b1.
void AnvilAndBenchCloned(WatcherWorld& w, Revisions& r) {
    AnvilCloned(w, r);
    SeedAndClone(w, r, "Bench", "b1");
}

// A first pass with nothing to notify: the list itself is new, so it is refreshed.
PassExpectation firstPassNothingNotified(Before before, Rows rows) {
    PassExpectation p;
    p.before = std::move(before);
    p.refreshed = true;
    p.rows = std::move(rows);
    return p;
}

// Nothing new on the server: no notification, no refresh, rows unchanged; the texts printed
// again, if any.
PassExpectation quietPass(Rows rows, std::vector<std::string> printed = {}) {
    PassExpectation p;
    p.rows = std::move(rows);
    p.printed = std::move(printed);
    return p;
}

// The pass builds `services` services: one per server its copies belong to.
PassExpectation buildingServices(PassExpectation p, int services) {
    p.servicesBuilt = services;
    return p;
}

const Scenario kScenarios[] = {
    {"FirstPassNotifiesEachOutdatedCopyOnce",
     true,
     {
         {[](WatcherWorld& w, Revisions& r) {
              AnvilAndBenchCloned(w, r);
              r["b2"] = w.Seed("Bench", "b2");  // the copy of Bench is now behind
          },
          {"Bench"},
          true,
          {{"Anvil", "a1", "a1"}, {"Bench", "b1", "b2"}}},
         quietPass({{"Anvil", "a1", "a1"}, {"Bench", "b1", "b2"}}),
     }},
    {"NewRevisionNotifiedExactlyOnce",
     true,
     {
         firstPassNothingNotified(AnvilCloned, {{"Anvil", "a1", "a1"}}),
         {[](WatcherWorld& w, Revisions& r) { r["a2"] = w.Seed("Anvil", "a2"); },
          {"Anvil"},
          true,
          {{"Anvil", "a1", "a2"}}},
         quietPass({{"Anvil", "a1", "a2"}}),
     }},
    {"CopyUpdatedElsewhereBeforeTheServerChangeWasSeen",
     true,
     {
         firstPassNothingNotified(AnvilCloned, {{"Anvil", "a1", "a1"}}),
         // A new revision, fetched by another program before the watcher looked: reported as a
         // change, but nothing to notify.
         {[](WatcherWorld& w, Revisions& r) {
              r["a2"] = w.Seed("Anvil", "a2");
              w.RebaseElsewhere("Anvil");
          },
          {},
          true,
          {{"Anvil", "a2", "a2"}}},
     }},
    {"CopyUpdatedElsewhereWhileTheServerStaysTheSame",
     true,
     {
         {[](WatcherWorld& w, Revisions& r) {
              AnvilCloned(w, r);
              r["a2"] = w.Seed("Anvil", "a2");
          },
          {"Anvil"},
          true,
          {{"Anvil", "a1", "a2"}}},
         // Only the base changed: the entry is current again, without a refresh request.
         {[](WatcherWorld& w, Revisions&) { w.RebaseElsewhere("Anvil"); },
          {},
          false,
          {{"Anvil", "a2", "a2"}}},
     }},
    {"AssetWithoutRevisions",
     true,
     {
         firstPassNothingNotified(
             [](WatcherWorld& w, Revisions&) {
                 w.CreateEmptyAsset("Blank");
                 w.Clone("Blank");
             },
             {{"Blank", "", ""}}),
         quietPass({{"Blank", "", ""}}),
     }},
    {"NewFolderThatIsNoWorkingCopy",
     true,
     {
         firstPassNothingNotified(AnvilCloned, {{"Anvil", "a1", "a1"}}),
         {[](WatcherWorld& w, Revisions&) { fs::create_directory(w.pathOf("Zinc")); },
          {},
          true,
          {{"Anvil", "a1", "a1"}, {"Zinc", "", ""}},
          {"Zinc"}},
         // Listed, unchanged, and its error printed on every pass.
         quietPass({{"Anvil", "a1", "a1"}, {"Zinc", "", ""}}, {"Zinc"}),
     }},
    {"RemovalAndRename",
     true,
     {
         firstPassNothingNotified(AnvilAndBenchCloned,
                                  {{"Anvil", "a1", "a1"}, {"Bench", "b1", "b1"}}),
         {[](WatcherWorld& w, Revisions&) { fs::remove_all(w.pathOf("Anvil")); },
          {},
          true,
          {{"Bench", "b1", "b1"}}},
         // A renamed copy is a new name with empty revisions; it recorded the folder it was
         // made in, so opening it fails on every pass.
         {[](WatcherWorld& w, Revisions&) { fs::rename(w.pathOf("Bench"), w.pathOf("Chest")); },
          {},
          true,
          {{"Chest", "", ""}},
          {"Chest"}},
         quietPass({{"Chest", "", ""}}, {"Chest"}),
     }},
    {"FilesAndLinksAreIgnored",
     true,
     {
         firstPassNothingNotified(
             [](WatcherWorld& w, Revisions& r) {
                 AnvilCloned(w, r);
                 std::ofstream(fs::path(w.assetsDir()) / "notes.txt") << "not an asset";
                 fs::create_directory_symlink(w.pathOf("Anvil"), w.pathOf("Anvil link"));
                 fs::create_symlink(fs::path(w.assetsDir()) / "notes.txt", w.pathOf("notes link"));
             },
             {{"Anvil", "a1", "a1"}}),
     }},
    {"CopiesOfOneServerShareOneServicePerPass",
     true,
     {
         buildingServices(firstPassNothingNotified(AnvilAndBenchCloned,
                                                   {{"Anvil", "a1", "a1"}, {"Bench", "b1", "b1"}}),
                          1),
         // The next pass builds it afresh (and reads the token again).
         buildingServices(quietPass({{"Anvil", "a1", "a1"}, {"Bench", "b1", "b1"}}), 1),
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, RepoWatcherTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// Without a stored token every entry prints the sign-in hint on every pass, keeps its empty
// revisions and nothing is notified. The working copies are made before the token goes away.
TEST(RepoWatcherNoTokenTest, EveryEntryPrintsTheSignInHintOnEveryPass) {
    WatcherWorld world;
    world.Seed("Anvil", "a1");
    world.Clone("Anvil");
    world.Seed("Bench", "b1");
    world.Clone("Bench");
    fs::path tokenFile = fs::path(getenv("HOME")) / ".ferrovale" / "token";
    ASSERT_TRUE(fs::remove(tokenFile));

    const std::string hint = "no token found, you need to login first\n";
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        PassRecord got = world.Pass();
        EXPECT_EQ(got.printed, hint + hint);
        EXPECT_TRUE(got.notified.empty());
        EXPECT_EQ(got.refreshes, pass == 1 ? 1 : 0);  // the list itself is new on the first
        EXPECT_EQ(world.Rows(), (Rows{{"Anvil", "", ""}, {"Bench", "", ""}}));
    }
}

// An update that finishes while a check is talking to the server leaves the row current: the
// check read the working copy before the update rewrote it, so its base revision is the old one.
TEST(RepoWatcherUpdateDuringCheckTest, TheUpdatesRevisionsWin) {
    WatcherWorld world;
    const std::string a1 = world.Seed("Anvil", "a1");
    world.Clone("Anvil");
    const std::string a2 = world.Seed("Anvil", "a2");
    EXPECT_EQ(world.Pass().notified, std::vector<std::string>{"Anvil"});
    ASSERT_EQ(world.Rows(), (Rows{{"Anvil", a1, a2}}));

    // The check builds its service after reading the working copy: the update lands there.
    ServiceStarter start = world.watcher.StartService;
    world.watcher.StartService = [&world, start, a2](const std::string& url) {
        world.RebaseElsewhere("Anvil");
        EXPECT_TRUE(world.watcher.MarkCurrent(world.pathOf("Anvil"), a2));
        return start(url);
    };
    PassRecord during = world.Pass();
    EXPECT_TRUE(during.notified.empty());
    EXPECT_EQ(during.printed, "");
    EXPECT_EQ(world.Rows(), (Rows{{"Anvil", a2, a2}}));

    // The next check reads the updated working copy and agrees.
    world.watcher.StartService = start;
    PassRecord after = world.Pass();
    EXPECT_TRUE(after.notified.empty());
    EXPECT_EQ(after.refreshes, 0);
    EXPECT_EQ(world.Rows(), (Rows{{"Anvil", a2, a2}}));
}

// Counts the requests it carries.
class CountingClient : public cornice::http::HttpClient {
  public:
    cornice::Result<cornice::http::Response> Do(const cornice::http::Request& request) override {
        ++requests;
        return inner_->Do(request);
    }
    std::atomic<int> requests{0};

  private:
    std::shared_ptr<cornice::http::HttpClient> inner_ = cornice::http::NewCurlHttpClient();
};

// Working copies of one asset share the server's answer within a pass: one question per asset
// and pass, whatever the number of copies; each copy still gets its own row and notification.
TEST(RepoWatcherSharedAnswerTest, CopiesOfOneAssetAskOncePerPass) {
    WatcherWorld world;
    const std::string a1 = world.Seed("Anvil", "a1");
    world.Clone("Anvil");
    world.Clone("Anvil", "Anvil 2");
    world.Clone("Anvil", "Anvil 3");
    const std::string b1 = world.Seed("Bench", "b1");
    world.Clone("Bench");
    auto client = std::make_shared<CountingClient>();
    world.watcher.StartService = [client](const std::string& url) {
        return services::appconfig::ServiceWithStoredToken(url, client);
    };

    PassRecord first = world.Pass();
    EXPECT_EQ(client->requests.exchange(0), 2);
    EXPECT_EQ(first.printed, "");
    EXPECT_EQ(
        world.Rows(),
        (Rows{{"Anvil", a1, a1}, {"Anvil 2", a1, a1}, {"Anvil 3", a1, a1}, {"Bench", b1, b1}}));

    const std::string a2 = world.Seed("Anvil", "a2");
    PassRecord second = world.Pass();
    EXPECT_EQ(client->requests.exchange(0), 2);
    EXPECT_EQ(second.notified, (std::vector<std::string>{"Anvil", "Anvil 2", "Anvil 3"}));
    EXPECT_EQ(
        world.Rows(),
        (Rows{{"Anvil", a1, a2}, {"Anvil 2", a1, a2}, {"Anvil 3", a1, a2}, {"Bench", b1, b1}}));

    // One copy brought up to date by another program: its new base is read at the next pass.
    world.RebaseElsewhere("Anvil 2");
    PassRecord third = world.Pass();
    EXPECT_TRUE(third.notified.empty());
    EXPECT_EQ(
        world.Rows(),
        (Rows{{"Anvil", a1, a2}, {"Anvil 2", a2, a2}, {"Anvil 3", a1, a2}, {"Bench", b1, b1}}));
}

// Each entry keeps why its last check failed, in a short form that names what the user can do
// about it. A problem that appears, changes or goes asks for a refresh; the same problem on the
// next pass does not.
TEST(RepoWatcherProblemTest, EachEntryKeepsTheCauseOfItsLastFailedCheck) {
    WatcherWorld world;
    world.Seed("Anvil", "a1");
    world.Clone("Anvil");
    world.Seed("Bench", "b1");
    auto proxy = std::make_unique<cubbo::faults::FaultProxy>(world.url());
    world.CloneVia("Bench", proxy->url());
    fs::create_directory(world.pathOf("Zinc"));
    const fs::path tokenFile = fs::path(getenv("HOME")) / ".ferrovale" / "token";
    std::string token;
    std::getline(std::ifstream(tokenFile), token, '\0');

    // name -> short phrase ("" without a problem), in list order.
    const auto problems = [&world] {
        std::vector<std::pair<std::string, std::string>> got;
        for (const LocalAsset& a : world.watcher.Assets()) {
            got.emplace_back(a.Name, a.CheckProblem ? a.CheckProblem->Short : "");
        }
        return got;
    };
    using Problems = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        const char* name;
        std::function<void()> before;
        Problems want;
        bool wantRefresh;
    };
    const Step steps[] = {
        {"first pass", [] {}, {{"Anvil", ""}, {"Bench", ""}, {"Zinc", "not a working copy"}}, true},
        {"same again",
         [] {},
         {{"Anvil", ""}, {"Bench", ""}, {"Zinc", "not a working copy"}},
         false},
        {"Bench's server goes away",
         [&] { proxy.reset(); },
         {{"Anvil", ""}, {"Bench", "server unreachable"}, {"Zinc", "not a working copy"}},
         true},
        {"the token goes away",
         [&] { fs::remove(tokenFile); },
         {{"Anvil", "sign-in needed"}, {"Bench", "sign-in needed"}, {"Zinc", "not a working copy"}},
         true},
        {"still no token",
         [] {},
         {{"Anvil", "sign-in needed"}, {"Bench", "sign-in needed"}, {"Zinc", "not a working copy"}},
         false},
        {"signed in again",
         [&] { std::ofstream(tokenFile) << token; },
         {{"Anvil", ""}, {"Bench", "server unreachable"}, {"Zinc", "not a working copy"}},
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        PassRecord got = world.Pass();
        EXPECT_EQ(problems(), step.want);
        EXPECT_EQ(got.refreshes, step.wantRefresh ? 1 : 0);
    }
    // The full text stays with the short form: the row's tooltip.
    const std::optional<LocalAsset> bench = world.watcher.AssetAt(1);
    ASSERT_TRUE(bench && bench->CheckProblem);
    EXPECT_NE(bench->CheckProblem->Full.find("127.0.0.1"), std::string::npos)
        << bench->CheckProblem->Full;
    // An update clears the problem of its entry: the server has just answered for it.
    EXPECT_TRUE(world.watcher.MarkCurrent(world.pathOf("Bench"), bench->RemoteRevision));
    EXPECT_FALSE(world.watcher.AssetAt(1)->CheckProblem);
}

}  // namespace
}  // namespace cubbo_daemon
