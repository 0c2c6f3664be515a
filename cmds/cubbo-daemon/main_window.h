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

    // Puts `content` in the window, filling it below the banner; the window takes ownership.
    void SetContent(QWidget* content);
    // Puts `banner` above the content (a strip that shows itself when it has something to say);
    // the window takes ownership.
    void SetBanner(QWidget* banner);

  public slots:
    // Shows the window (again) and brings it to the front.
    void ShowAndRaise();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Replaces the widget in `slot` (deleting the old one) with `widget`, at `position` in
    // the window's column.
    void replace(QWidget*& slot, QWidget* widget, int position);

    QWidget* banner_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace cubbo_daemon
