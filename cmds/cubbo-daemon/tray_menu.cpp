/*
 * Turns three callbacks into a Qt popup menu, with one local helper wiring every entry the same
 * way.
 */
#include "cmds/cubbo-daemon/tray_menu.h"

#include <QAction>

namespace cubbo_daemon {

QMenu* BuildTrayMenu(const TrayActions& actions, QWidget* parent) {
    auto* menu = new QMenu(QStringLiteral("Ferrovale"), parent);
    auto addEntry = [menu](const QString& label, const std::function<void()>& action) {
        QAction* entry = menu->addAction(label);
        // The callback is copied into the slot, so the caller's TrayActions may go away first; an
        // empty one does nothing.
        QObject::connect(entry, &QAction::triggered, menu, [action] {
            if (action) action();
        });
    };
    addEntry(QStringLiteral("Show"), actions.show);
    menu->addSeparator();
    addEntry(QStringLiteral("Login"), actions.login);
    menu->addSeparator();
    addEntry(QStringLiteral("Quit"), actions.quit);
    return menu;
}

}  // namespace cubbo_daemon
