#include "cmds/cubbo-daemon/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

#include "cmds/cubbo-daemon/tests/qt_test_app.h"

namespace cubbo_daemon {
namespace {

TEST(SingleInstanceTest, SecondStartAsksTheFirstToShowItsWindow) {
    testing::TestApp();
    const QString key =
        QStringLiteral("cubbo-daemon-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance first(key);
    ASSERT_TRUE(first.TryBecomePrimary());
    int shows = 0;
    QObject::connect(&first, &SingleInstance::ShowRequested, [&] { ++shows; });

    SingleInstance second(key);
    EXPECT_FALSE(second.TryBecomePrimary());

    QElapsedTimer timer;
    timer.start();
    while (shows == 0 && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(shows, 1);
}

TEST(SingleInstanceTest, LockIsFreeAgainWhenTheFirstIsGone) {
    testing::TestApp();
    const QString key =
        QStringLiteral("cubbo-daemon-test-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.TryBecomePrimary());
    }
    SingleInstance next(key);
    EXPECT_TRUE(next.TryBecomePrimary());
}

}  // namespace
}  // namespace cubbo_daemon
