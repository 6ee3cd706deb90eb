#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QUrl>

// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers by path, one request per
// connection, and a record of the paths asked for. Unknown paths get 404.
class LoopbackServer final {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;  // for redirects
        // Sends only this many bytes of the body and then holds the connection open; -1: all of it.
        qsizetype stallAfter = -1;
    };

    LoopbackServer();

    void serve(const QString& path, const QByteArray& body) { answers_[path] = Answer{200, body, {}}; }
    void redirect(const QString& path, const QString& to) { answers_[path] = Answer{302, {}, to.toUtf8()}; }
    void fail(const QString& path, int status) { answers_[path] = Answer{status, "failed", {}}; }
    // Announces all of `body` but sends only its first `sent` bytes, until the client gives up.
    void stall(const QString& path, const QByteArray& body, qsizetype sent) {
        answers_[path] = Answer{200, body, {}, sent};
    }
    QUrl url(const QString& path) const;
    const QList<QString>& requests() const { return requests_; }
    // Connections of stalled answers that the client has not closed yet.
    int stalledConnections() const { return stalled_; }

private:
    void answer(QTcpSocket& socket, const QString& path);

    QTcpServer server_;
    QMap<QString, Answer> answers_;
    QList<QString> requests_;
    int stalled_ = 0;
};
