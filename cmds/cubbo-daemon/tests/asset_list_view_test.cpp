// The asset list over a real watcher: rows bound from entries that a check against the
// reference server filled, the update button, and the update action on its worker.

#include "cmds/cubbo-daemon/asset_list_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "cmds/cubbo-daemon/tests/qt_test_app.h"
#include "cmds/cubbo-daemon/tests/watcher_world.h"
#include "cmds/cubbo-daemon/update_action.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;

TEST(AssetListModelTest, RowTextMarksOutdatedEntries) {
    struct Case {
        const char* base;
        const char* remote;
        const char* want;
    };
    const Case cases[] = {
        {"", "", "Oak Chair"},                 // newly listed, never checked
        {"r2", "r2", "Oak Chair"},             // at the server's latest revision
        {"r1", "r2", "Oak Chair (Outdated)"},  // the server has a newer revision
        {"", "r1", "Oak Chair (Outdated)"},    // an empty base against a server revision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "/" + c.remote);
        LocalAsset asset{"Oak Chair", "/x/Oak Chair", c.base, c.remote};
        EXPECT_EQ(AssetListModel::RowText(asset), QString::fromUtf8(c.want));
    }
}

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A list in a shown window over a world with "Anvil" current and "Bench" outdated.
class AssetListViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::TestApp();
        world = std::make_unique<testing::WatcherWorld>();
        world->Seed("Anvil", "a1");
        world->Clone("Anvil");
        world->Seed("Bench", "b1");
        world->Clone("Bench");
        benchLatest = world->Seed("Bench", "b2");
    }

    // Builds the view with the given update action; the watcher's refresh goes through the
    // GUI thread as in the daemon.
    void MakeView(AssetListView::UpdateAction action) {
        view = std::make_unique<AssetListView>(world->watcher, std::move(action));
        view->resize(300, 400);
        view->show();
        world->watcher.NotifyAssetListModified = [v = view.get()] { v->RequestRefresh(); };
    }

    QString text(int row) { return view->model()->index(row, 0).data().toString(); }
    bool buttonEnabled(int row) {
        return view->model()->index(row, 0).data(AssetListModel::OutdatedRole).toBool();
    }
    void clickButton(int row) {
        QRect rowRect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          AssetRowDelegate::ButtonRect(rowRect).center());
    }

    std::unique_ptr<testing::WatcherWorld> world;
    std::unique_ptr<AssetListView> view;
    std::string benchLatest;
};

TEST_F(AssetListViewTest, RowsShowNamesMarksAndButtonStates) {
    MakeView([](std::size_t) { return false; });
    EXPECT_EQ(view->model()->rowCount(), 0);
    world->Pass();
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 2; }));
    EXPECT_EQ(text(0), QStringLiteral("Anvil"));
    EXPECT_FALSE(buttonEnabled(0));
    EXPECT_EQ(text(1), QStringLiteral("Bench (Outdated)"));
    EXPECT_TRUE(buttonEnabled(1));
    // Rows have the template row's height, whatever their text.
    EXPECT_EQ(view->sizeHintForRow(0), view->sizeHintForRow(1));
    EXPECT_GE(view->sizeHintForRow(0), view->fontMetrics().height());
}

TEST_F(AssetListViewTest, UpdateRunsOffTheGuiThreadAndMakesTheRowCurrentAtOnce) {
    std::promise<void> release;
    std::shared_future<void> mayRun = release.get_future().share();
    std::atomic<bool> onGuiThread{false};
    std::atomic<int> calls{0};
    const auto gui = std::this_thread::get_id();
    MakeView([&](std::size_t position) {
        ++calls;
        if (std::this_thread::get_id() == gui) onGuiThread = true;
        mayRun.wait();  // a long rebase
        return RunUpdateAction(world->watcher, position);
    });
    world->Pass();
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 2; }));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    clickButton(0);  // disabled: ignored
    clickButton(1);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    // The GUI thread keeps running its event loop while the update waits.
    bool timerFired = false;
    QTimer::singleShot(10, [&] { timerFired = true; });
    EXPECT_TRUE(waitFor([&] { return timerFired; }, 10000));
    EXPECT_EQ(finished.count(), 0);

    release.set_value();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onGuiThread.load());
    EXPECT_EQ(text(1), QStringLiteral("Bench"));
    EXPECT_FALSE(buttonEnabled(1));
    EXPECT_EQ(world->watcher.AssetAt(1)->LocalBaseRevision, benchLatest);

    // The next pass has nothing to announce.
    testing::PassRecord next = world->Pass();
    EXPECT_TRUE(next.notified.empty());
    EXPECT_EQ(next.printed, "");
}

TEST_F(AssetListViewTest, FailedUpdatesPrintAndLeaveTheRowOutdated) {
    MakeView([&](std::size_t position) { return RunUpdateAction(world->watcher, position); });
    world->Pass();
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 2; }));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string wantPrinted;
    };
    const fs::path tokenFile = fs::path(getenv("HOME")) / ".ferrovale" / "token";
    const std::string benchPath = world->pathOf("Bench");
    const Case cases[] = {
        {"no token", [&] { fs::remove(tokenFile); }, "no token found, you need to login first\n"},
        {"folder removed", [&] { fs::remove_all(benchPath); }, benchPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        const int before = finished.count();
        ::testing::internal::CaptureStdout();
        clickButton(1);
        bool done = waitFor([&] { return finished.count() == before + 1; });
        std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_NE(printed.find(c.wantPrinted), std::string::npos) << printed;
        EXPECT_EQ(text(1), QStringLiteral("Bench (Outdated)"));
        EXPECT_TRUE(buttonEnabled(1));
    }
}

}  // namespace
}  // namespace cubbo_daemon
