#include "cmds/cubbo-daemon/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <thread>

#include "cmds/cubbo-daemon/sign_in_banner.h"
#include "cmds/cubbo-daemon/tests/qt_test_app.h"
#include "cmds/cubbo-daemon/tray_menu.h"

namespace cubbo_daemon {
namespace {

TEST(MainWindowTest, HasTitleAndInitialSize) {
    testing::TestApp();
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ferrovale Cubbo"));
    EXPECT_EQ(window.size(), QSize(300, 400));
}

TEST(MainWindowTest, CloseHidesAndShowBringsBackTheSameWindowWithItsContent) {
    testing::TestApp();
    MainWindow window;
    auto* content = new QLabel(QStringLiteral("list"));
    window.SetContent(content);
    QPointer<QLabel> contentAlive(content);
    window.show();
    ASSERT_TRUE(window.isVisible());

    EXPECT_TRUE(window.close() == false);  // the close was refused: the window only hid
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));

    // "Show" of the tray menu brings back the same window with the same content.
    bool quitCalled = false;
    QMenu* menu =
        BuildTrayMenu({[&] { window.ShowAndRaise(); }, [] {}, [&] { quitCalled = true; }});
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(contentAlive);
    EXPECT_EQ(content->window(), &window);
    EXPECT_FALSE(quitCalled);
    delete menu;
}

// Without a readable token the window says so above the list and offers the sign-in; the
// button waits while a sign-in runs, and the strip goes once signed in.
TEST(MainWindowTest, SignInBannerAboveTheContentWhileSignedOut) {
    testing::TestApp();
    MainWindow window;
    auto* content = new QLabel(QStringLiteral("list"));
    window.SetContent(content);
    auto* banner = new SignInBanner();
    window.SetBanner(banner);
    window.show();
    int requests = 0;
    QObject::connect(banner, &SignInBanner::SignInRequested, [&] { ++requests; });

    banner->SetSignedIn(false);
    ASSERT_TRUE(banner->isVisible());
    EXPECT_LT(banner->geometry().bottom(), content->geometry().top());
    EXPECT_EQ(banner->findChild<QLabel*>()->text(), SignInBanner::Text());
    EXPECT_EQ(banner->button()->text(), QStringLiteral("Sign in"));
    banner->button()->click();
    EXPECT_EQ(requests, 1);

    banner->SetSigningIn(true);
    EXPECT_FALSE(banner->button()->isEnabled());
    // From the thread that ran the sign-in: the banner hears of it on the GUI thread.
    std::thread([banner] { banner->RequestSignInEnded(true); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(banner->button()->isEnabled());
    EXPECT_FALSE(banner->isVisible());
}

TEST(TrayMenuTest, EntriesInOrderEachCallingItsAction) {
    testing::TestApp();
    std::vector<std::string> called;
    QMenu* menu =
        BuildTrayMenu({[&] { called.push_back("show"); }, [&] { called.push_back("login"); },
                       [&] { called.push_back("quit"); }});
    EXPECT_EQ(menu->title(), QStringLiteral("Ferrovale"));
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 5);
    struct Want {
        bool separator;
        const char* text;
    };
    const Want want[] = {
        {false, "Show"}, {true, ""}, {false, "Login"}, {true, ""}, {false, "Quit"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->isSeparator(), want[i].separator);
        EXPECT_EQ(entries[i]->text(), QString::fromUtf8(want[i].text));
    }
    entries[4]->trigger();
    entries[2]->trigger();
    entries[0]->trigger();
    EXPECT_EQ(called, (std::vector<std::string>{"quit", "login", "show"}));
    delete menu;
}

}  // namespace
}  // namespace cubbo_daemon
