/*
 * Answers HTTP requests on a loopback port through Qt signals, so it makes progress only while its
 * thread's event loop runs. The path from a connection's request line is kept as a property of the
 * socket until the blank line after the headers, which leads to answer(). That records the path,
 * looks up the prepared answer and either sends it whole and closes, or sends a part and waits for
 * the client to leave.
 */
#include "LoopbackServer.hpp"

#include <QHostAddress>
#include <QTcpSocket>

#include <stdexcept>

namespace {

constexpr auto pathProperty = "requestPath";

}  // namespace

LoopbackServer::LoopbackServer() {
    // With no port given the system picks a free one, which url() reads back from the server.
    if (!server_.listen(QHostAddress::LocalHost))
        throw std::runtime_error("no loopback port for the test server");
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // The request line ("GET /path HTTP/1.1"), then headers up to a blank line; no body.
                while (socket->canReadLine()) {
                    // A line that has only partly arrived stays in the socket's buffer until a
                    // later readyRead completes it.
                    const QByteArray line = socket->readLine().trimmed();
                    if (!socket->property(pathProperty).isValid()) {
                        // "GET /x HTTP/1.1" gives "/x". A line without a second word gives an
                        // empty path, which still marks the request line as read.
                        socket->setProperty(pathProperty, QString::fromUtf8(line.split(' ').value(1)));
                    } else if (line.isEmpty()) {
                        answer(*socket, socket->property(pathProperty).toString());
                        return;
                    }
                }
            });
        }
    });
}

QUrl LoopbackServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

void LoopbackServer::answer(QTcpSocket& socket, const QString& path) {
    requests_.append(path);
    const Answer found = answers_.value(path, Answer{404, "not here", {}});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(found.status) + " Test\r\nConnection: close\r\n";
    // Gives the size of the whole body even for a stalled answer, so the client goes on waiting
    // for the rest.
    head += "Content-Length: " + QByteArray::number(found.body.size()) + "\r\n";
    if (!found.location.isEmpty()) head += "Location: " + found.location + "\r\n";
    if (found.stallAfter < 0) {
        socket.write(head + "\r\n" + found.body);
        // Closes only after the bytes written above have been sent.
        socket.disconnectFromHost();
        return;
    }
    socket.write(head + "\r\n" + found.body.left(found.stallAfter));
    ++stalled_;
    QObject::connect(&socket, &QTcpSocket::disconnected, &server_, [this] { --stalled_; });
}
