#include "BoundedFetch.hpp"

#include <QNetworkRequest>

#include <utility>

namespace lumid::updates {

namespace {

constexpr int maxRedirects = 5;
constexpr int httpOK = 200;

}  // namespace

BoundedFetch::BoundedFetch(QNetworkAccessManager& network, const QUrl& url, qint64 maxBytes, Done done,
                           Progress progress)
    : maxBytes_(maxBytes), done_(std::move(done)), progress_(std::move(progress)) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    reply_.reset(network.get(request));
    reading_ = QObject::connect(reply_.get(), &QNetworkReply::readyRead, reply_.get(), [this] { read(); });
    finishing_ = QObject::connect(reply_.get(), &QNetworkReply::finished, reply_.get(), [this] { finish(); });
}

BoundedFetch::~BoundedFetch() {
    // Only this fetch's own connections: the reply's others carry the abort to Qt's HTTP thread, which
    // then closes the connection instead of reading on.
    QObject::disconnect(reading_);
    QObject::disconnect(finishing_);
    reply_->abort();
}

void BoundedFetch::read() {
    if (tooLarge_) return;
    if (body_.size() + reply_->bytesAvailable() > maxBytes_) {
        tooLarge_ = true;
        // Aborting a finished reply would report its end a second time.
        if (!reply_->isFinished()) reply_->abort();
        return;
    }
    const qint64 before = body_.size();
    body_ += reply_->readAll();
    if (progress_ && body_.size() != before) progress_(body_.size());
}

void BoundedFetch::finish() {
    read();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Result result;
    if (tooLarge_) {
        result.error = QStringLiteral("odgovor servera je veći od %1 bajtova").arg(maxBytes_);
    } else if (reply_->error() == QNetworkReply::TooManyRedirectsError) {
        result.error = QStringLiteral("server preusmerava više od %1 puta").arg(maxRedirects);
    } else if (reply_->error() == QNetworkReply::InsecureRedirectError) {
        result.error = QStringLiteral("server preusmerava na adresu bez TLS-a");
    } else if (status != 0 && status != httpOK) {
        // An answer, but not the document: its code says more than Qt's text about it.
        result.error = QStringLiteral("server je odgovorio kodom %1").arg(status);
    } else if (reply_->error() != QNetworkReply::NoError) {
        result.error = QStringLiteral("server nije dostupan (%1)").arg(reply_->errorString());
    } else {
        result.body = std::exchange(body_, {});
    }
    // The callback may destroy this fetch: nothing of it is touched afterwards.
    const Done done = std::move(done_);
    done(result);
}

}  // namespace lumid::updates
