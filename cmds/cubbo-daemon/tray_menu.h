#pragma once

// The tray menu "Ferrovale": "Show", a separator, "Login", a separator, "Quit".

#include <QMenu>
#include <functional>

namespace cubbo_daemon {

struct TrayActions {
    std::function<void()> show;
    std::function<void()> login;
    std::function<void()> quit;
};

// Builds the menu; each entry calls its action on the GUI thread (an action that waits hands
// its work to a worker itself).
QMenu* BuildTrayMenu(const TrayActions& actions, QWidget* parent = nullptr);

}  // namespace cubbo_daemon
