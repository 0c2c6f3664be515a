#include "cmds/cubbo-daemon/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace cubbo_daemon {

namespace {

constexpr char kShowRequest[] = "show\n";

QString userName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    return name;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    // Socket names have a short length limit on Unix; a digest of key and user keeps them short
    // and free of path characters.
    const QByteArray digest =
        QCryptographicHash::hash((key + QLatin1Char('/') + userName()).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    socketName_ = key + QLatin1Char('-') + QString::fromLatin1(digest);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    lockPath_ = QDir(dir).filePath(socketName_ + QStringLiteral(".lock"));
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

bool SingleInstance::TryBecomePrimary() {
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a process that no longer runs is taken over at once.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        // A socket file left by a daemon that crashed would make listen() fail.
        QLocalServer::removeServer(socketName_);
        // Only this user may ask the daemon to do anything.
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        server_.listen(socketName_);
        return true;
    }
    lock_.reset();
    // The running daemon may have taken the lock a moment ago and not listen yet: try a while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketName_);
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return false;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            // One request only, "show"; anything else is ignored.
            if (socket->bytesAvailable() < qint64(sizeof(kShowRequest) - 1)) return;
            if (socket->readAll().startsWith(kShowRequest)) emit ShowRequested();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        handle();  // bytes that arrived with the connection
    }
}

}  // namespace cubbo_daemon
