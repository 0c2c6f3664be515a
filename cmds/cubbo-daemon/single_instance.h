#pragma once

// One daemon per user: the first start holds a lock file and listens on a local socket; a
// second start finds the lock taken, asks the running daemon to show its window, and exits
// without starting a second watcher or actions server. Lock and socket lie together in a
// folder that only the user can enter and that every login of the user shares: the runtime
// folder ($XDG_RUNTIME_DIR, else /run/user/<uid>), else a 0700 folder of the user's own in the
// temporary folder. Nobody else can take the socket's name or reach it.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace cubbo_daemon {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // `key` names the lock file and the socket in the private folder.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);

    // True: this process is the only daemon and now listens for show requests (or no private
    // folder could be had: the daemon then runs without the guard and says so). False: another
    // one runs; it was asked to show its window (as far as it could be reached).
    bool TryBecomePrimary();

    // The socket's path; empty without a private folder.
    QString socketPath() const { return socketPath_; }

  signals:
    // A later start asked this daemon to show its window.
    void ShowRequested();

  private:
    void acceptConnection();

    QString socketPath_;
    QString lockPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace cubbo_daemon
