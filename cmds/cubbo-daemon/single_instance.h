#pragma once

// One daemon per user: the first start holds a lock file and listens on a local socket; a
// second start finds the lock taken, asks the running daemon to show its window, and exits
// without starting a second watcher or actions server.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace cubbo_daemon {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // `key` names the lock file and the socket; the current user's name is added to it.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);

    // True: this process is the only daemon and now listens for show requests. False: another
    // one runs; it was asked to show its window (as far as it could be reached).
    bool TryBecomePrimary();

    QString socketName() const { return socketName_; }

  signals:
    // A later start asked this daemon to show its window.
    void ShowRequested();

  private:
    void acceptConnection();

    QString socketName_;
    QString lockPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace cubbo_daemon
