#include "cmds/cubbo-daemon/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "cmds/cubbo-daemon/app_metadata.h"
#include "cmds/cubbo-daemon/tests/notification_recorder.h"
#include "cmds/cubbo-daemon/tests/private_session_bus.h"
#include "cmds/cubbo-daemon/tests/qt_test_app.h"

namespace cubbo_daemon {
namespace {

void processEventsUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(DesktopNotifierTest, OneRequestGivesOneNotifyWithTitleBodyAndApplication) {
    testing::PrivateSessionBus bus;  // before Qt first touches the session bus
    ASSERT_TRUE(bus.ok());
    SetApplicationMetadata();
    testing::TestApp();
    testing::NotificationRecorder recorder;
    ASSERT_TRUE(recorder.Register(QString::fromStdString(bus.address())));

    DesktopNotifier notifier;
    // Requested from another thread, as the watcher does; returns without waiting.
    std::thread watcher([&] { notifier.RequestNotifyOutdated(QStringLiteral("Oak Chair")); });
    watcher.join();
    processEventsUntil([&] { return !recorder.calls.empty(); }, 10000);
    // Give a duplicate, if there were one, the time to arrive.
    processEventsUntil([] { return false; }, 300);

    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& call = recorder.calls[0];
    EXPECT_EQ(call.summary, QStringLiteral("Ferrovale"));
    EXPECT_EQ(call.body, QStringLiteral("Asset 'Oak Chair' is outdated"));
    EXPECT_EQ(call.appName, QStringLiteral("Ferrovale Cubbo Daemon"));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("com.orvak.ferrovale.cubbo.daemon"));
}

}  // namespace
}  // namespace cubbo_daemon
