#pragma once

// The daemon's main window, "Ferrovale Cubbo". Its close button hides it: the process keeps
// running in the tray, and "Show" brings the same window back.

#include <QWidget>

namespace cubbo_daemon {

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kInitialWidth = 300;
    static constexpr int kInitialHeight = 400;

    explicit MainWindow(QWidget* parent = nullptr);

    // Puts `content` in the window, filling it; the window takes ownership.
    void SetContent(QWidget* content);

  public slots:
    // Shows the window (again) and brings it to the front.
    void ShowAndRaise();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace cubbo_daemon
