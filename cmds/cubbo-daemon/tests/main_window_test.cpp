#include "cmds/cubbo-daemon/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>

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
