#pragma once

// The outdated-asset notification: title "Ferrovale", body "Asset '<name>' is outdated",
// attributed to the application. On Linux it goes to the desktop's notification service
// (org.freedesktop.Notifications on the session bus); elsewhere, or when there is no session
// bus, through the tray icon. Sending never waits for the desktop.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

namespace cubbo_daemon {

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // The tray icon used where the desktop has no notification service; may stay unset.
    void SetTrayIcon(QSystemTrayIcon* tray) { tray_ = tray; }

    // Safe from any thread: queues NotifyOutdated on the GUI thread and returns at once.
    void RequestNotifyOutdated(const QString& name);

    static QString Title();
    static QString Body(const QString& name);

  public slots:
    // Sends the notification without waiting for an answer. GUI thread.
    void NotifyOutdated(const QString& name);

  private:
    bool sendOverDBus(const QString& title, const QString& body);
    void showThroughTray(const QString& title, const QString& body);

    QPointer<QSystemTrayIcon> tray_;
};

}  // namespace cubbo_daemon
