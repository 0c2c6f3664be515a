#include "cmds/cubbo-daemon/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

namespace cubbo_daemon {

namespace {

constexpr char kShowRequest[] = "show\n";

// Whether path is a folder (not a link) of this user that no one else may enter.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The folder for the lock and the socket (see the header), or empty when none can be had.
QString privateFolder() {
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    for (const QByteArray& runtime : {xdg, QByteArray("/run/user/") + uid}) {
        if (!runtime.isEmpty() && isPrivateFolder(runtime)) return QFile::decodeName(runtime);
    }
    // Made private when it does not exist yet; one that exists is used only when it is ours.
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/cubbo-daemon-" + uid;
    ::mkdir(own.constData(), 0700);
    if (isPrivateFolder(own)) return QFile::decodeName(own);
    return {};
}

}  // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const QString folder = privateFolder();
    if (!folder.isEmpty()) {
        socketPath_ = QDir(folder).filePath(key + QStringLiteral(".socket"));
        lockPath_ = QDir(folder).filePath(key + QStringLiteral(".lock"));
    }
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

bool SingleInstance::TryBecomePrimary() {
    if (lockPath_.isEmpty()) {
        std::fputs(
            "single instance: no private folder for the lock, so a second daemon is not "
            "prevented (set XDG_RUNTIME_DIR to a folder only you can enter)\n",
            stdout);
        std::fflush(stdout);
        return true;
    }
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a process that no longer runs is taken over at once.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        // A socket file left by a daemon that crashed would make listen() fail.
        QLocalServer::removeServer(socketPath_);
        // Only this user may ask the daemon to do anything.
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        server_.listen(socketPath_);
        return true;
    }
    lock_.reset();
    // The running daemon may have taken the lock a moment ago and not listen yet: try a while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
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
