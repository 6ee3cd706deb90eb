#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace lumid::updates {

// One GET whose body may not grow past a limit: a server that sends more is cut off, so a hostile or
// broken feed cannot fill memory. Redirects are followed a few times, never from https to http.
// Destroying the fetch abandons it; `done` then never runs.
class BoundedFetch final {
public:
    // Exactly one of the two is set: the whole body, or a short Serbian description of what failed.
    struct Result {
        QByteArray body;
        QString error;
    };
    using Done = std::function<void(const Result&)>;
    // The bytes of the body received so far, as they come.
    using Progress = std::function<void(qint64 received)>;

    BoundedFetch(QNetworkAccessManager& network, const QUrl& url, qint64 maxBytes, Done done,
                 Progress progress = {});
    ~BoundedFetch();
    BoundedFetch(const BoundedFetch&) = delete;
    BoundedFetch& operator=(const BoundedFetch&) = delete;

private:
    struct DeleteLater {
        void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
    };

    void read();
    void finish();

    qint64 maxBytes_;
    Done done_;
    Progress progress_;
    QByteArray body_;
    bool tooLarge_ = false;
    std::unique_ptr<QNetworkReply, DeleteLater> reply_;
    QMetaObject::Connection reading_;
    QMetaObject::Connection finishing_;
};

}  // namespace lumid::updates
