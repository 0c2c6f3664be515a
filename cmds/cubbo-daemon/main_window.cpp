/*
 * A one-column window with two optional slots, banner and content, both filled through replace(),
 * so either can be set first, swapped, or cleared with null.
 */
#include "cmds/cubbo-daemon/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace cubbo_daemon {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Ferrovale Cubbo"));
    resize(kInitialWidth, kInitialHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MainWindow::SetContent(QWidget* content) {
    // With a banner present the content goes to position 1; without one it goes to 0, and a banner
    // added later is inserted at 0 and pushes it down.
    replace(content_, content, banner_ != nullptr ? 1 : 0);
}

void MainWindow::SetBanner(QWidget* banner) {
    replace(banner_, banner, 0);
}

void MainWindow::replace(QWidget*& slot, QWidget* widget, int position) {
    delete slot;  // leaves the layout with it
    slot = widget;
    if (widget != nullptr) static_cast<QVBoxLayout*>(layout())->insertWidget(position, widget);
}

void MainWindow::ShowAndRaise() {
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

}  // namespace cubbo_daemon
