/*
 * Builds the notification texts and sends them all down one path. notify() tries the session bus
 * first and falls back to the tray icon when sendOverDBus() returns false. An error reply arriving
 * later takes the same fallback from its own handler. RequestNotifyOutdated() is the way in from
 * other threads, as it moves the work to this object's thread.
 */
#include "cmds/cubbo-daemon/desktop_notifier.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QVariantMap>

#include "cmds/cubbo-daemon/app_metadata.h"
#include "cmds/cubbo-daemon/print_error.h"

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
// sendOverDBus() tests this same macro, so a platform outside this list builds without Qt's D-Bus
// module.
#define CUBBO_NOTIFY_OVER_DBUS 1
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace cubbo_daemon {

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

QString DesktopNotifier::Title() {
    return QStringLiteral("Ferrovale");
}

QString DesktopNotifier::Body(const QString& name) {
    return QStringLiteral("Asset '%1' is outdated").arg(name);
}

void DesktopNotifier::RequestNotifyOutdated(const QString& name) {
    // The lambda holds its own copy of name, since the caller's string may be gone when the event
    // loop runs it. With this as the context object, a call still queued when the notifier is
    // destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this, name] { NotifyOutdated(name); }, Qt::QueuedConnection);
}

QString DesktopNotifier::UpdateFailedBody(const QString& name, const QString& problem) {
    return QStringLiteral("Asset '%1' could not be updated: %2").arg(name, problem);
}

void DesktopNotifier::NotifyOutdated(const QString& name) {
    notify(Body(name));
}

void DesktopNotifier::NotifyUpdateFailed(const QString& name, const QString& problem) {
    notify(UpdateFailedBody(name, problem));
}

QString DesktopNotifier::SavedAsideBody(const QString& name, const QStringList& savedFiles,
                                        const QString& savedFolder) {
    // The multi-argument arg() fills all places at once: a '%' in a name stays as it is.
    if (savedFiles.size() == 1) {
        return QStringLiteral("Asset '%1' was updated; your version of %2 was saved aside in %3")
            .arg(name, savedFiles.front(), savedFolder);
    }
    // Expects at least one file: an empty list would read "0 files", so OnUpdateFinished() checks
    // for that first.
    return QStringLiteral(
               "Asset '%1' was updated; your versions of %2 files were saved aside in %3")
        .arg(name, QString::number(savedFiles.size()), savedFolder);
}

void DesktopNotifier::OnUpdateFinished(const QString& name, const QString& /*path*/,
                                       const QString& problem, const QString& /*detail*/,
                                       const QStringList& savedFiles, const QString& savedFolder) {
    // A problem wins over saved files, so one update gives at most one notification; a success
    // that saved nothing stays silent.
    if (!problem.isEmpty()) {
        NotifyUpdateFailed(name, problem);
    } else if (!savedFiles.isEmpty()) {
        notify(SavedAsideBody(name, savedFiles, savedFolder));
    }
}

void DesktopNotifier::notify(const QString& body) {
    const QString title = Title();
    // True means only that the call was handed to the bus, not that anything was shown.
    if (sendOverDBus(title, body)) return;
    showThroughTray(title, body);
}

void DesktopNotifier::showThroughTray(const QString& title, const QString& body) {
    // The QPointer turns null when the icon is deleted elsewhere. Without a visible icon the
    // message is dropped silently.
    if (tray_ != nullptr && tray_->isVisible()) {
        tray_->showMessage(title, body, QGuiApplication::windowIcon());
    }
}

bool DesktopNotifier::sendOverDBus(const QString& title, const QString& body) {
#ifdef CUBBO_NOTIFY_OVER_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString id = QString::fromUtf8(Metadata().ID);
    // The desktop entry names the sender, so the desktop shows the application's name and
    // icon with the notification.
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), id);
    // Order and types must match the signature of Notify: the explicit quint32, qint32 and empty
    // QStringList give the D-Bus types it expects, which a plain int or a missing argument would
    // not.
    call << QCoreApplication::applicationName()  // app_name
         << quint32(0)                           // replaces_id: a new notification
         << id                                   // app_icon: the installed icon's name
         << title << body << QStringList()       // actions
         << hints << qint32(-1);                 // expire_timeout: the desktop's default
    QDBusPendingCall pending = bus.asyncCall(call);
    // The answer (the notification's id) is not needed; a failure is printed when it comes.
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // Without a notification service on the bus, the tray icon (if any) shows it instead.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<quint32> reply = *w;
                // notify() has long returned by now, having been told true, so the tray fallback
                // has to be repeated here.
                if (reply.isError()) {
                    PrintError(
                        cornice::Error("notification: " + reply.error().message().toStdString()));
                    showThroughTray(title, body);
                }
                // Deleted later because this runs inside the watcher's own signal. As a child of
                // the notifier it is also freed if no answer comes.
                w->deleteLater();
            });
    return true;
#else
    (void)title;
    (void)body;
    return false;
#endif
}

}  // namespace cubbo_daemon
