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
    };

    LoopbackServer();

    void serve(const QString& path, const QByteArray& body) { answers_[path] = Answer{200, body, {}}; }
    void redirect(const QString& path, const QString& to) { answers_[path] = Answer{302, {}, to.toUtf8()}; }
    QUrl url(const QString& path) const;
    const QList<QString>& requests() const { return requests_; }

private:
    void answer(QTcpSocket& socket, const QString& path);

    QTcpServer server_;
    QMap<QString, Answer> answers_;
    QList<QString> requests_;
};
