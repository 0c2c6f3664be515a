#pragma once

// A stand-in for the desktop's notification service on a test bus: registers as
// org.freedesktop.Notifications and records every Notify call.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace cubbo_daemon::testing {

struct RecordedNotification {
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QVariantMap hints;
};

class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Connects to the bus at `address` on a connection of its own and takes the service name.
    bool Register(const QString& address) {
        bus_ = QDBusConnection::connectToBus(address, QStringLiteral("notification-recorder"));
        return bus_.isConnected() &&
               bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    std::vector<RecordedNotification> calls;

  public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        (void)replaces_id;
        (void)actions;
        (void)expire_timeout;
        calls.push_back({app_name, app_icon, summary, body, hints});
        return static_cast<uint>(calls.size());
    }

  private:
    QDBusConnection bus_{QStringLiteral("unconnected")};
};

}  // namespace cubbo_daemon::testing
