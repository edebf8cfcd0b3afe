/*
 * Decides whether this process becomes the one running instance or hands its request to the one
 * already there. A lock file settles who that is, and a local socket beside it carries the
 * requests: the holder listens, while a later process writes text lines and waits for "ok". The
 * holder turns the lines it receives into signals. Both paths are built from a folder and a key,
 * so processes with different keys do not meet.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek::app {

namespace {

constexpr qint64 kMaxRequestBytes = 64 * 1024;

// The kernel supplies the user id of the process at the other end, so it does not depend on
// anything the client sends. A failed query counts as another user.
bool peerIsThisUser(QLocalSocket* socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A folder of this user's alone: made 0700 (also when it was open to
// others), refused when someone else owns it.
bool privateFolder(const QString& path) {
    // The result is not needed, since lstat() shows what is there. lstat() does not follow a
    // symbolic link, so a link in the folder's place fails the directory test instead of being
    // judged by its target.
    QDir().mkpath(path);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::getuid()) return false;
    // 077 covers the rights of group and others: 0755 leaves 055 and is tightened, while 0700
    // leaves 0 and passes as it is.
    if (info.st_mode & 077) return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
    return true;
}

}  // namespace

// Without an absolute runtime folder the user id becomes part of the name, for example
// tolvek-1000, so that users sharing one temporary folder get separate channels.
QString SingleInstance::defaultChannelFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
    return QDir::tempPath() + QStringLiteral("/tolvek-%1").arg(::getuid());
}

// The path is cleaned before hashing, so "/a/b/" and "/a/./b" give the same key. Sixteen hex
// digits keep the socket's path short, which matters because Unix limits its length.
QString SingleInstance::keyForSettingsFolder(const QString& folder) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

SingleInstance::SingleInstance(QString channelFolder, QString key, QObject* parent) : QObject(parent) {
    if (channelFolder.isEmpty()) channelFolder = defaultChannelFolder();
    if (key.isEmpty()) key = QStringLiteral("default");
    socketPath_ = channelFolder + QStringLiteral("/tolvek-") + key + QStringLiteral(".socket");
    lockPath_ = channelFolder + QStringLiteral("/tolvek-") + key + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

// The result unavailable means this process could not set up its own folder or socket; failed
// means another process holds the lock and gave no "ok" within the limit.
SingleInstance::Role SingleInstance::claim(const QStringList& urls, bool linkDropbox,
                                           std::chrono::milliseconds limit) {
    const QString folder = QFileInfo(socketPath_).absolutePath();
    if (!privateFolder(folder)) {
        error_ = QStringLiteral("the folder %1 is not this user's alone").arg(folder);
        return Role::unavailable;
    }
    const QDeadlineTimer deadline(limit);
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a program that died is taken over at once.
    lock_->setStaleLockTime(std::chrono::milliseconds(0));
    // Each round tries the lock again before turning to the holder, so if the holder quits
    // meanwhile, this process takes over as primary.
    while (!deadline.hasExpired()) {
        if (lock_->tryLock(0)) {
            // A socket file left by a crashed process would make listen() fail. It may be removed
            // only with the lock held, when no other instance should be listening on it.
            QLocalServer::removeServer(socketPath_);
            server_ = new QLocalServer(this);
            server_->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_->listen(socketPath_)) {
                error_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath_, server_->errorString());
                return Role::unavailable;
            }
            connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
            return Role::primary;
        }
        // Held: the holder may still be starting up and not listen yet.
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        // Waits for the time left, but at least 1 and at most 2000 ms: with 300 ms left it waits
        // up to 300, with 5000 left up to 2000.
        if (socket.waitForConnected(int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 2000))))) {
            QByteArray request;
            for (const QString& url : urls) request += "open " + url.toUtf8() + '\n';
            if (linkDropbox) request += "link-dropbox\n";
            // The holder answers only after a complete line, so a plain start has to send one too.
            if (urls.isEmpty() && !linkDropbox) request += "activate\n";
            socket.write(request);
            socket.flush();
            QByteArray answer;
            while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
                   !deadline.hasExpired()) {
                socket.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 500))));
                answer += socket.readAll();
            }
            // Picks up an answer that came in just as the connection closed and the loop ended.
            answer += socket.readAll();
            if (answer.startsWith("ok")) return Role::handedOver;
        }
        // Keeps the loop from spinning while the holder is still starting up.
        QThread::msleep(50);
    }
    error_ = QStringLiteral("another Tolvek holds %1 but does not answer").arg(lockPath_);
    return Role::failed;
}

void SingleInstance::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied here.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it. With nothing to read, this call only stores an empty buffer.
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // Counts the kept remainder plus the new data, before any line is split off: 65536 bytes pass,
    // and one more ends the connection without an answer.
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    bool any = false;
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(buffer.left(end)).trimmed();
        buffer.remove(0, end + 1);
        any = true;
        if (line.startsWith(QLatin1String("open ")))
            emit urlOpened(line.mid(5).trimmed());
        else if (line == QLatin1String("activate"))
            emit activationRequested();
        else if (line == QLatin1String("link-dropbox"))
            emit dropboxLinkRequested();
    }
    // The unfinished tail stays with its own socket. From "open a\nacti" the first line is emitted
    // at once and "acti" waits here; when "vate\n" follows, the second line is complete and the
    // answer goes out.
    socket->setProperty("buffer", buffer);
    // The client writes its whole request at once: the answer follows the
    // first complete line(s).
    if (any && buffer.isEmpty()) {
        // Sent after the signals above were emitted. An unknown line is consumed and answered as
        // well, so "ok" says that the request was read, not that something was done.
        socket->write("ok\n");
        socket->flush();
    }
}

}  // namespace tolvek::app
