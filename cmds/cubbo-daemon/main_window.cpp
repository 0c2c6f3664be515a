#include "cmds/cubbo-daemon/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace cubbo_daemon {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Ferrovale Cubbo"));
    resize(kInitialWidth, kInitialHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::SetContent(QWidget* content) {
    QLayout* box = layout();
    while (QLayoutItem* old = box->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    box->addWidget(content);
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
