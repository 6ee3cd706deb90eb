#include "lumid/ui/shell/SingleInstance.hpp"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumid::ui::shell {

namespace {
Q_LOGGING_CATEGORY(instanceLog, "lumid.shell.instance")

constexpr int connectTimeoutMs = 1000;
const QByteArray showRequest = QByteArrayLiteral("show\n");
// Requests are one short line; a peer that sends more than this is not a Lumid.
constexpr qint64 requestLimit = 64;

// A folder of the temporary directory that only this user can enter: made here, or made earlier by
// this user and not a symbolic link. Empty when another user holds the name: whoever can write into
// the folder could put a socket of their own where a later start looks for this one.
QString privateTemporaryFolder() {
    const QString folder = QDir::tempPath() + QStringLiteral("/lumid-") + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        qCWarning(instanceLog) << folder << "is not a folder of this user; the instance socket is not made";
        return {};
    }
    if ((status.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) return {};
    return folder;
}

// Whether the process at the other end of `socket` runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    if (peer.uid == ::geteuid()) return true;
    qCWarning(instanceLog) << "the instance socket" << socket.fullServerName() << "is held by user"
                           << peer.uid << "- not giving way to it";
    return false;
}
}  // namespace

QString SingleInstance::defaultName() {
    const QString file = QStringLiteral(LUMID_APP_ID ".instance");
    // Qt's runtime location is the user's own ($XDG_RUNTIME_DIR, or a folder it checks like the one below).
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = privateTemporaryFolder();
    if (folder.isEmpty()) return {};
    return folder + QLatin1Char('/') + file;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::claim() {
    if (name_.isEmpty()) {
        qCWarning(instanceLog)
            << "no private place for the instance socket - a second start will not find this instance";
        return true;
    }
    if (askRunningInstance()) return false;
    // Listening without socket options on purpose: with them Qt binds elsewhere and renames the
    // socket into place, which would silently replace the socket of an instance that just started.
    if (server_.listen(name_)) return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Another start may have begun listening in between; only a socket nobody answers is stale.
        if (askRunningInstance()) return false;
        QLocalServer::removeServer(name_);
        if (server_.listen(name_)) return true;
    }
    qCWarning(instanceLog) << "cannot listen on" << name_ << server_.errorString()
                           << "- a second start will not find this instance";
    return true;
}

bool SingleInstance::askRunningInstance() const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(connectTimeoutMs)) return false;
    // Only this user's instance may send a later start away; another user's socket is not one.
    if (!peerIsThisUser(socket)) return false;
    socket.write(showRequest);
    const bool sent = socket.waitForBytesWritten(connectTimeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectTimeoutMs);
    if (!sent)
        qCWarning(instanceLog) << "the running instance did not take the request:" << socket.errorString();
    // It answered the connection, so it runs, even if it did not take the request.
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket] {
            if (!socket->canReadLine() && socket->bytesAvailable() < requestLimit) return;
            const bool show = socket->canReadLine() && socket->readLine(requestLimit) == showRequest;
            // One request per connection; anything else is not a Lumid talking and is cut off.
            socket->abort();
            if (show) emit showRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // What came before the connection was taken is already waiting.
        read();
    }
}

}  // namespace lumid::ui::shell
