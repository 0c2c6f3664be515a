// The asset list over a real watcher: rows bound from entries that a check against the
// reference server filled, the update button, the update jobs, and what the rows show of them.

#include "cmds/cubbo-daemon/asset_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/tests/qt_test_app.h"
#include "cmds/cubbo-daemon/tests/watcher_world.h"
#include "cmds/cubbo-daemon/update_action.h"
#include "tests/faults/fault_proxy.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// Holds update jobs until released, and records which folders they were for.
class Gate {
  public:
    void Pass(const std::string& path) {
        std::unique_lock lock(mu_);
        arrived_.push_back(path);
        cv_.wait(lock, [this] { return open_; });
    }
    void Open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    std::vector<std::string> Arrived() {
        std::lock_guard lock(mu_);
        return arrived_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    std::vector<std::string> arrived_;
};

// A list in a shown window over a world of working copies on the reference server.
class AssetListViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::TestApp();
        world = std::make_unique<testing::WatcherWorld>();
    }
    void TearDown() override {
        view.reset();
        world.reset();
    }

    // Seeds and clones each title at "<title> 1", then seeds "<title> 2" for the outdated ones.
    void MakeAssets(const std::vector<std::string>& current,
                    const std::vector<std::string>& outdated) {
        for (const auto& title : current) {
            world->Seed(title, title + " 1");
            world->Clone(title);
        }
        for (const auto& title : outdated) {
            world->Seed(title, title + " 1");
            world->Clone(title);
            latest[title] = world->Seed(title, title + " 2");
        }
    }

    // Builds the view with the given update action; the watcher's refresh goes through the
    // GUI thread as in the daemon.
    void MakeView(AssetListView::UpdateAction action,
                  std::size_t maxRunning = UpdateJobs::kMaxRunning) {
        view = std::make_unique<AssetListView>(world->watcher, activities, std::move(action),
                                               maxRunning);
        view->resize(300, 400);
        view->show();
        world->watcher.NotifyAssetListModified = [v = view.get()] { v->RequestRefresh(); };
    }

    // The real update action through services built by `start`.
    AssetListView::UpdateAction RealUpdate(ServiceStarter start = startCubboService) {
        return [this, start](const std::string& path,
                             const services::repository::ProgressFunc& progress) {
            return RunUpdateAction(world->watcher, path, start, progress);
        };
    }

    // A pass, and the refresh it asked for.
    void PassAndShow() {
        world->Pass();
        ASSERT_TRUE(waitFor([&] {
            return view->model()->rowCount() == static_cast<int>(world->watcher.AssetCount());
        }));
    }

    QVariant data(int row, int role) { return view->model()->index(row, 0).data(role); }
    QString text(int row) { return data(row, Qt::DisplayRole).toString(); }
    bool buttonEnabled(int row) { return data(row, AssetListModel::OutdatedRole).toBool(); }
    QString status(int row) { return data(row, AssetListModel::StatusRole).toString(); }
    QRect buttonRect(int row) {
        return AssetRowDelegate::ButtonRect(view->visualRect(view->model()->index(row, 0)));
    }
    void clickButton(int row) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          buttonRect(row).center());
    }
    // The base revision of a working copy as its metadata file says.
    std::string baseOf(const std::string& name) {
        auto repo = services::repository::OpenRepo(world->pathOf(name));
        return repo ? repo->BaseIndex.RevisionId : "<" + repo.error().message() + ">";
    }

    std::unique_ptr<testing::WatcherWorld> world;
    AssetActivities activities;
    std::unique_ptr<AssetListView> view;
    std::map<std::string, std::string> latest;  // title -> its newest revision
};

TEST_F(AssetListViewTest, RowsShowNamesMarksAndButtonStates) {
    MakeAssets({"Anvil"}, {"Bench"});
    MakeView([](const std::string&, const services::repository::ProgressFunc&) {
        return cornice::Result<UpdateOutcome>(cornice::Error("not used"));
    });
    EXPECT_EQ(view->model()->rowCount(), 0);
    PassAndShow();
    EXPECT_EQ(text(0), QStringLiteral("Anvil"));
    EXPECT_FALSE(buttonEnabled(0));
    EXPECT_EQ(text(1), QStringLiteral("Bench (Outdated)"));
    EXPECT_TRUE(buttonEnabled(1));
    EXPECT_EQ(status(0), QString());
    // Rows have the template row's height, whatever their text.
    EXPECT_EQ(view->sizeHintForRow(0), view->sizeHintForRow(1));
    EXPECT_GE(view->sizeHintForRow(0), view->fontMetrics().height());
}

TEST(AssetListModelTest, ProgressText) {
    struct Case {
        services::repository::TransferProgress done;
        const char* want;
    };
    const Case cases[] = {
        {{.filesDone = 1, .filesTotal = 1, .bytesDone = 7}, "1 of 1 files, 7 bytes"},
        {{.filesDone = 3, .filesTotal = 40, .bytesDone = 1'500'000}, "3 of 40 files, 1.5 MB"},
        {{.filesDone = 0, .bytesDone = 4'200}, "0 files, 4.2 kB"},  // before the total is known
        {{.filesDone = 1, .bytesDone = 10}, "1 file, 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(AssetListModel::ProgressText(c.done), QString::fromUtf8(c.want));
    }
}

TEST_F(AssetListViewTest, UpdateRunsOffTheGuiThreadShowsProgressAndMakesTheRowCurrentAtOnce) {
    MakeAssets({"Anvil"}, {"Bench"});
    Gate gate;
    Gate afterFirstFile;
    std::atomic<bool> onGuiThread{false};
    const auto gui = std::this_thread::get_id();
    AssetListView::UpdateAction real = RealUpdate();
    MakeView([&](const std::string& path, const services::repository::ProgressFunc& progress) {
        if (std::this_thread::get_id() == gui) onGuiThread = true;
        gate.Pass(path);  // a long rebase
        return real(path, [&](const services::repository::TransferProgress& done) {
            progress(done);
            if (done.filesDone == 1) afterFirstFile.Pass(path);
            return true;
        });
    });
    PassAndShow();
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    clickButton(0);  // disabled: ignored
    clickButton(1);
    ASSERT_TRUE(waitFor([&] { return gate.Arrived().size() == 1; }));
    EXPECT_EQ(gate.Arrived(), std::vector<std::string>{world->pathOf("Bench")});
    // While it runs, the button waits and the row says what goes on.
    EXPECT_TRUE(waitFor([&] { return status(1) == QStringLiteral("updating"); }, 5000))
        << status(1).toStdString();
    EXPECT_TRUE(data(1, AssetListModel::BusyRole).toBool());
    EXPECT_FALSE(buttonEnabled(1));
    // The GUI thread keeps running its event loop while the update waits.
    bool timerFired = false;
    QTimer::singleShot(10, [&] { timerFired = true; });
    EXPECT_TRUE(waitFor([&] { return timerFired; }, 10000));
    EXPECT_EQ(finished.count(), 0);

    gate.Open();
    // The file the update brings ("Bench 2") is counted on the row.
    EXPECT_TRUE(
        waitFor([&] { return status(1) == QStringLiteral("1 of 1 files, 7 bytes"); }, 30000))
        << status(1).toStdString();
    EXPECT_EQ(data(1, AssetListModel::ProgressRole).toDouble(), 1.0);
    afterFirstFile.Open();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_FALSE(onGuiThread.load());
    EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("Bench"));
    EXPECT_EQ(finished.at(0).at(2).toString(), QString());  // no problem
    EXPECT_EQ(text(1), QStringLiteral("Bench"));
    EXPECT_FALSE(buttonEnabled(1));
    EXPECT_FALSE(data(1, AssetListModel::BusyRole).toBool());
    EXPECT_EQ(status(1), QString());
    EXPECT_EQ(world->watcher.AssetAt(1)->LocalBaseRevision, latest["Bench"]);
    EXPECT_EQ(baseOf("Bench"), latest["Bench"]);

    // The next pass has nothing to announce.
    testing::PassRecord next = world->Pass();
    EXPECT_TRUE(next.notified.empty());
    EXPECT_EQ(next.printed, "");
}

// The press names the folder of the pressed row: an update queued while the list changes (a
// clone from the web page adds a folder that sorts first) updates the pressed working copy and
// no other. A second press on a waiting update is ignored. One update at a time here, so that
// the second one waits in the queue behind the first.
TEST_F(AssetListViewTest, PressedAssetIsUpdatedWhateverTheListDoesMeanwhile) {
    MakeAssets({}, {"Alpha", "Beta", "Slow"});
    // Alpha has a local edit that an update would overwrite.
    const fs::path alphaFile = fs::path(world->pathOf("Alpha")) / "model.txt";
    std::ofstream(alphaFile) << "my edit";
    Gate gate;
    AssetListView::UpdateAction real = RealUpdate();
    MakeView(
        [&](const std::string& path, const services::repository::ProgressFunc& progress) {
            gate.Pass(path);
            return real(path, progress);
        },
        1);
    PassAndShow();
    ASSERT_EQ(text(2), QStringLiteral("Slow (Outdated)"));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);
    const std::string alphaBase = baseOf("Alpha");

    clickButton(2);  // Slow: held
    ASSERT_TRUE(waitFor([&] { return gate.Arrived().size() == 1; }));
    clickButton(1);  // Beta: queued behind Slow
    EXPECT_TRUE(waitFor([&] { return status(1) == QStringLiteral("waiting"); }, 5000));
    EXPECT_FALSE(view->StartUpdate(1));  // Beta again: ignored
    clickButton(1);

    world->Seed("Aardvark", "Aardvark 1");
    world->Clone("Aardvark");
    PassAndShow();
    ASSERT_EQ(text(0), QStringLiteral("Aardvark"));
    const std::string aardvarkBase = baseOf("Aardvark");

    gate.Open();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(gate.Arrived(),
              (std::vector<std::string>{world->pathOf("Slow"), world->pathOf("Beta")}));
    EXPECT_EQ(baseOf("Slow"), latest["Slow"]);
    EXPECT_EQ(baseOf("Beta"), latest["Beta"]);
    EXPECT_EQ(baseOf("Alpha"), alphaBase);
    std::string alphaContent;
    std::getline(std::ifstream(alphaFile), alphaContent);
    EXPECT_EQ(alphaContent, "my edit");
    EXPECT_EQ(baseOf("Aardvark"), aardvarkBase);
    EXPECT_EQ(text(1), QStringLiteral("Alpha (Outdated)"));
    EXPECT_EQ(text(2), QStringLiteral("Beta"));
    EXPECT_EQ(text(3), QStringLiteral("Slow"));
}

// A press between a pass that changed the list and the refresh it asked for acts on the row the
// user saw, not on whatever entry now sits at that position.
TEST_F(AssetListViewTest, PressBeforeTheRefreshActsOnTheRowShown) {
    MakeAssets({"Bench"}, {"Chest"});
    MakeView(RealUpdate());
    PassAndShow();
    ASSERT_EQ(text(1), QStringLiteral("Chest (Outdated)"));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    fs::create_directory(world->pathOf("Anvil"));  // sorts first, shifting the watcher's list
    world->Pass();                                 // its refresh is queued, not yet run
    ASSERT_EQ(view->model()->rowCount(), 2);
    clickButton(1);  // still shows Chest
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(1).toString().toStdString(), world->pathOf("Chest"));
    EXPECT_EQ(baseOf("Chest"), latest["Chest"]);
}

// Folder names are bytes: one that is not UTF-8 (a working copy cloned there by another tool)
// is shown as best it can be and updated by its exact path.
TEST_F(AssetListViewTest, FolderWhoseNameIsNotUtf8IsUpdatedByItsBytes) {
    const std::string folder = "Bench \xff\xfe";
    world->Seed("Bench", "Bench 1");
    world->Clone("Bench", folder);
    latest["Bench"] = world->Seed("Bench", "Bench 2");
    MakeView(RealUpdate());
    PassAndShow();
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(buttonEnabled(0));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);
    clickButton(0);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(2).toString(), QString());
    EXPECT_EQ(baseOf(folder), latest["Bench"]);
    EXPECT_FALSE(buttonEnabled(0));
}

TEST_F(AssetListViewTest, FailedUpdatesPrintShowTheirCauseAndLeaveTheRowOutdated) {
    MakeAssets({}, {"Bench"});
    MakeView(RealUpdate());
    PassAndShow();
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string wantPrinted;
        QString wantStatus;
    };
    const fs::path tokenFile = fs::path(getenv("HOME")) / ".ferrovale" / "token";
    const std::string benchPath = world->pathOf("Bench");
    const Case cases[] = {
        {"no token", [&] { fs::remove(tokenFile); }, "no token found, you need to login first\n",
         QStringLiteral("sign-in needed")},
        {"folder removed", [&] { fs::remove_all(benchPath); }, benchPath,
         QStringLiteral("update failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        const int before = finished.count();
        ::testing::internal::CaptureStdout();
        clickButton(0);
        bool done = waitFor([&] { return finished.count() == before + 1; });
        std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_NE(printed.find(c.wantPrinted), std::string::npos) << printed;
        EXPECT_EQ(finished.last().at(2).toString(), c.wantStatus);
        EXPECT_EQ(text(0), QStringLiteral("Bench (Outdated)"));
        EXPECT_TRUE(buttonEnabled(0));
        // The row shows the short form, the full text as its tooltip.
        EXPECT_TRUE(waitFor([&] { return status(0) == c.wantStatus; }, 5000))
            << status(0).toStdString();
        EXPECT_TRUE(data(0, AssetListModel::ProblemRole).toBool());
        EXPECT_NE(
            data(0, Qt::ToolTipRole).toString().toStdString().find(c.wantPrinted.substr(0, 20)),
            std::string::npos);
    }
}

// A server that stops answering ends its update with an error on its row, while the update of
// an asset on a healthy server runs and completes meanwhile.
TEST_F(AssetListViewTest, StalledServerEndsWithAnErrorWhileAnotherUpdateCompletes) {
    world->Seed("Stalled", "Stalled 1");
    cubbo::faults::FaultProxy proxy(world->url());
    world->CloneVia("Stalled", proxy.url());
    latest["Stalled"] = world->Seed("Stalled", "Stalled 2");
    MakeAssets({}, {"Quick"});
    MakeView(RealUpdate([](const std::string& url) {
        return startCubboServiceWithLimits(url, {.stallLimit = 1s});
    }));
    PassAndShow();
    ASSERT_EQ(text(0), QStringLiteral("Quick (Outdated)"));
    ASSERT_EQ(text(1), QStringLiteral("Stalled (Outdated)"));
    QSignalSpy finished(view.get(), &AssetListView::UpdateFinished);

    proxy.SetMode(cubbo::faults::FaultProxy::Mode::Stall);
    clickButton(1);
    ASSERT_TRUE(waitFor([&] { return proxy.stalledRequests() >= 1; }));
    clickButton(0);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), QStringLiteral("Quick"));
    EXPECT_EQ(finished.at(0).at(2).toString(), QString());
    EXPECT_EQ(baseOf("Quick"), latest["Quick"]);
    EXPECT_TRUE(data(1, AssetListModel::BusyRole).toBool());  // still waiting for its server

    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }, 30000));
    EXPECT_EQ(finished.at(1).at(0).toString(), QStringLiteral("Stalled"));
    EXPECT_EQ(finished.at(1).at(2).toString(), QStringLiteral("server not answering"));
    EXPECT_TRUE(waitFor([&] { return status(1) == QStringLiteral("server not answering"); }, 5000));
    EXPECT_TRUE(data(1, AssetListModel::ProblemRole).toBool());
    EXPECT_TRUE(buttonEnabled(1));  // pressed again, it tries again
    EXPECT_EQ(text(0), QStringLiteral("Quick"));
    proxy.SetMode(cubbo::faults::FaultProxy::Mode::Pass);
}

// With more rows than fit, every row is as wide as the list beside its vertical scroll bar:
// no horizontal scroll bar, and every button wholly inside the list at its right edge.
TEST(AssetListLayoutTest, ManyRowsFitTheListAtFirstDisplay) {
    testing::TestApp();
    cubbo::testsupport::ScopedHome home;
    auto dir = localAssetsDir();
    ASSERT_TRUE(dir);
    for (int i = 0; i < 60; ++i)
        fs::create_directory(fs::path(*dir) / ("Asset " + std::to_string(100 + i)));
    RepoWatcher watcher;
    ASSERT_TRUE(watcher.UpdateLocalAssetList());
    AssetActivities activities;
    AssetListView view(watcher, activities, {});
    view.resize(300, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();

    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    const int width = view.viewport()->width();
    for (int row = 0; row < 60; ++row) {
        const QRect rect = view.visualRect(view.model()->index(row, 0));
        if (!view.viewport()->rect().intersects(rect)) continue;
        SCOPED_TRACE(row);
        EXPECT_EQ(rect.width(), width);
        EXPECT_LE(AssetRowDelegate::ButtonRect(rect).right(), width - 1);
        EXPECT_GE(AssetRowDelegate::ButtonRect(rect).right(), width - 12);
    }
}

// Double-clicking a row opens its folder; the context menu opens it, updates it or copies its
// path. Clicks on the button itself do not open the folder.
TEST_F(AssetListViewTest, DoubleClickAndContextMenuActOnTheRowsFolder) {
    MakeAssets({"Anvil"}, {"Bench"});
    std::atomic<int> updates{0};
    MakeView([&](const std::string&, const services::repository::ProgressFunc&) {
        ++updates;
        return cornice::Result<UpdateOutcome>(cornice::Error("not this time"));
    });
    std::vector<std::string> opened;
    view->SetFolderOpener([&](const std::string& path) { opened.push_back(path); });
    PassAndShow();

    const QRect anvil = view->visualRect(view->model()->index(0, 0));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, anvil.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, buttonRect(1).center());
    EXPECT_EQ(opened, std::vector<std::string>{world->pathOf("Anvil")});

    struct Case {
        int row;
        bool updateEnabled;
    };
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.row);
        std::unique_ptr<QMenu> menu(view->RowMenu(c.row));
        const QList<QAction*> entries = menu->actions();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[0]->text(), QStringLiteral("Open folder"));
        EXPECT_EQ(entries[1]->text(), QStringLiteral("Update"));
        EXPECT_EQ(entries[2]->text(), QStringLiteral("Copy path"));
        EXPECT_EQ(entries[1]->isEnabled(), c.updateEnabled);

        const std::string path = AssetListModel::PathAt(view->model()->index(c.row, 0));
        opened.clear();
        entries[0]->trigger();
        EXPECT_EQ(opened, std::vector<std::string>{path});
        entries[2]->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), path);
    }
    std::unique_ptr<QMenu> menu(view->RowMenu(1));
    menu->actions()[1]->trigger();
    EXPECT_TRUE(waitFor([&] { return updates.load() == 1; }));
}

}  // namespace
}  // namespace cubbo_daemon
