#include "lumid/ui/shell/SingleInstance.hpp"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <unistd.h>

namespace lumid::ui::shell {

namespace {
Q_LOGGING_CATEGORY(instanceLog, "lumid.shell.instance")

constexpr int connectTimeoutMs = 1000;
const QByteArray showRequest = QByteArrayLiteral("show\n");
// Requests are one short line; a peer that sends more than this is not a Lumid.
constexpr qint64 requestLimit = 64;
}  // namespace

QString SingleInstance::defaultName() {
    const QString file = QStringLiteral(LUMID_APP_ID ".instance");
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime directory the socket goes to the shared temporary directory, named per user.
    if (runtime.isEmpty()) return file + QLatin1Char('-') + QString::number(::getuid());
    return runtime + QLatin1Char('/') + file;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::claim() {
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
