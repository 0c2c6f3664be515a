#include "cmds/cubbo-daemon/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmds/cubbo-daemon/app_metadata.h"
#include "cmds/cubbo-daemon/asset_list_view.h"
#include "cmds/cubbo-daemon/tests/notification_recorder.h"
#include "cmds/cubbo-daemon/tests/private_session_bus.h"
#include "cmds/cubbo-daemon/tests/qt_test_app.h"
#include "cmds/cubbo-daemon/tests/watcher_world.h"
#include "cmds/cubbo-daemon/update_action.h"
#include "services/repository/repo.h"
#include "services/repository/saved_versions.h"

namespace cubbo_daemon {
namespace {

void processEventsUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// One private bus and one recorder for the whole test binary: Qt connects to the session bus
// once per process.
class DesktopNotifierTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus = new testing::PrivateSessionBus();  // before Qt first touches the session bus
        SetApplicationMetadata();
        testing::TestApp();
        recorder = new testing::NotificationRecorder();
        registered = bus->ok() && recorder->Register(QString::fromStdString(bus->address()));
    }
    static void TearDownTestSuite() { delete bus; }
    void SetUp() override {
        ASSERT_TRUE(registered);
        recorder->calls.clear();
    }
    // Waits for a first call, then a moment longer so that a duplicate would arrive too.
    void waitForCalls() {
        processEventsUntil([] { return !recorder->calls.empty(); }, 10000);
        processEventsUntil([] { return false; }, 300);
    }

    static testing::PrivateSessionBus* bus;
    static testing::NotificationRecorder* recorder;
    static bool registered;
};

testing::PrivateSessionBus* DesktopNotifierTest::bus = nullptr;
testing::NotificationRecorder* DesktopNotifierTest::recorder = nullptr;
bool DesktopNotifierTest::registered = false;

void expectOutdatedNotification(const testing::RecordedNotification& call, const QString& name) {
    EXPECT_EQ(call.summary, QStringLiteral("Ferrovale"));
    EXPECT_EQ(call.body, QStringLiteral("Asset '%1' is outdated").arg(name));
    EXPECT_EQ(call.appName, QStringLiteral("Ferrovale Cubbo Daemon"));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("com.orvak.ferrovale.cubbo.daemon"));
}

TEST_F(DesktopNotifierTest, RequestFromAnotherThreadGivesOneNotify) {
    DesktopNotifier notifier;
    // Requested from another thread, as the watcher does; returns without waiting.
    std::thread watcher([&] { notifier.RequestNotifyOutdated(QStringLiteral("Oak Chair")); });
    watcher.join();
    waitForCalls();
    ASSERT_EQ(recorder->calls.size(), 1u);
    expectOutdatedNotification(recorder->calls[0], QStringLiteral("Oak Chair"));
}

// The watcher wired as the daemon wires it: a pass over one current and one outdated working
// copy on the reference server sends exactly one notification, for the outdated one; the pass
// after it sends none.
TEST_F(DesktopNotifierTest, WatcherPassWithOneOutdatedAssetSendsOneNotify) {
    testing::WatcherWorld world;
    world.Seed("Anvil", "a1");
    world.Clone("Anvil");
    world.Seed("Bench", "b1");
    world.Clone("Bench");
    world.Seed("Bench", "b2");

    DesktopNotifier notifier;
    world.watcher.NotifyOutdated = [&notifier](const std::string& name) {
        notifier.RequestNotifyOutdated(QString::fromStdString(name));
    };
    std::thread([&] { world.watcher.RunPass(); }).join();
    waitForCalls();
    ASSERT_EQ(recorder->calls.size(), 1u);
    expectOutdatedNotification(recorder->calls[0], QStringLiteral("Bench"));

    std::thread([&] { world.watcher.RunPass(); }).join();
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(recorder->calls.size(), 1u);
}

// An update that fails is announced once, with its cause; one that saved the user's changes
// aside says where they are; a plain success is not announced.
TEST_F(DesktopNotifierTest, UpdatesThatFailOrSaveLocalChangesAreAnnouncedOnce) {
    testing::WatcherWorld world;
    for (const char* title : {"Anvil", "Bench", "Chest"}) {
        world.Seed(title, std::string(title) + " 1");
        world.Clone(title);
        world.Seed(title, std::string(title) + " 2");
    }
    std::ofstream(world.pathOf("Chest") + "/model.txt") << "my own chest";
    world.Pass();

    AssetActivities activities;
    AssetListView view(
        world.watcher, activities,
        [&world](const std::string& path, const services::repository::ProgressFunc& progress) {
            return RunUpdateAction(world.watcher, path, startCubboService, progress);
        });
    DesktopNotifier notifier;
    QObject::connect(&view, &AssetListView::UpdateFinished, &notifier,
                     &DesktopNotifier::OnUpdateFinished);
    int finished = 0;
    QObject::connect(&view, &AssetListView::UpdateFinished, [&] { ++finished; });

    ASSERT_TRUE(view.StartUpdate(0));  // Anvil: no local change
    processEventsUntil([&] { return finished == 1; }, 30000);
    processEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(recorder->calls.empty());

    ASSERT_TRUE(view.StartUpdate(2));  // Chest: its local change is saved aside
    processEventsUntil([&] { return finished == 2; }, 30000);
    waitForCalls();
    auto chest = services::repository::OpenRepo(world.pathOf("Chest"));
    ASSERT_TRUE(chest);
    auto saved = services::repository::ListSavedVersions(*chest);
    ASSERT_TRUE(saved && saved->size() == 1);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].summary, QStringLiteral("Ferrovale"));
    EXPECT_EQ(recorder->calls[0].body,
              QStringLiteral("Asset 'Chest' was updated; your version of model.txt was saved "
                             "aside in .cubbo-cli/saved/") +
                  QString::fromStdString(saved->front().id));

    std::filesystem::remove(std::filesystem::path(getenv("HOME")) / ".ferrovale" / "token");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(view.StartUpdate(1));  // Bench: no token
    processEventsUntil([&] { return finished == 3; }, 30000);
    ::testing::internal::GetCapturedStdout();
    processEventsUntil([] { return recorder->calls.size() > 1; }, 10000);
    processEventsUntil([] { return false; }, 300);
    ASSERT_EQ(recorder->calls.size(), 2u);
    EXPECT_EQ(recorder->calls[1].body,
              QStringLiteral("Asset 'Bench' could not be updated: sign-in needed"));

    EXPECT_EQ(DesktopNotifier::SavedAsideBody(QStringLiteral("50% Bench"),
                                              {QStringLiteral("a"), QStringLiteral("b/c")},
                                              QStringLiteral("f")),
              QStringLiteral("Asset '50% Bench' was updated; your versions of 2 files were "
                             "saved aside in f"));
}

}  // namespace
}  // namespace cubbo_daemon
