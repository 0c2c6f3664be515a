#pragma once

// Desktop notifications, titled "Ferrovale" and attributed to the application: an asset that
// has become outdated ("Asset '<name>' is outdated"), an update that failed and an update that
// saved local changes aside. On Linux it goes to the desktop's notification service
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
    // "Asset '<name>' could not be updated: <problem>".
    static QString UpdateFailedBody(const QString& name, const QString& problem);
    // "Asset '<name>' was updated; your version of <file> was saved aside in <folder>", or
    // "... your versions of <n> files ..." when there are several.
    static QString SavedAsideBody(const QString& name, const QStringList& savedFiles,
                                  const QString& savedFolder);

  public slots:
    // Send the notification without waiting for an answer. GUI thread.
    void NotifyOutdated(const QString& name);
    void NotifyUpdateFailed(const QString& name, const QString& problem);
    // Connected to the asset list's UpdateFinished: an update that failed, or that saved local
    // changes aside, is announced once.
    void OnUpdateFinished(const QString& name, const QString& path, const QString& problem,
                          const QString& detail, const QStringList& savedFiles,
                          const QString& savedFolder);

  private:
    void notify(const QString& body);
    bool sendOverDBus(const QString& title, const QString& body);
    void showThroughTray(const QString& title, const QString& body);

    QPointer<QSystemTrayIcon> tray_;
};

}  // namespace cubbo_daemon
