/*
 * Answers QML image requests by turning the request id back into a community and a place, asking
 * CardArt for the picture and scaling it to the size QML wants. requestId and parseRequestId are
 * two halves of one format and must change together, as both rely on the same two keys. The
 * provider keeps no state of its own.
 */
#include "lumid/ui/CardArtImageProvider.hpp"

#include <QStringList>
#include <QUrl>

#include "lumid/ui/CardArt.hpp"

namespace lumid::ui {

namespace {

constexpr QLatin1StringView communityKey{"c"};
constexpr QLatin1StringView placeKey{"p"};

// An absent value gives an empty string, which requestId drops; a present but empty one gives
// `c=`, so the two stay distinct after parsing.
QString encodedPart(QLatin1StringView key, const std::optional<std::string>& value) {
    if (!value) return {};
    return key + QLatin1Char('=') +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*value)));
}

// QML's sourceSize: one side given keeps the aspect ratio, both given fill them.
QImage scaledFor(const QImage& image, const QSize& requested) {
    const int width = requested.width();
    const int height = requested.height();
    if (width > 0 && height > 0) {
        // Expanding covers the box, so one side may exceed it: a 400x200 image asked for at
        // 100x100 becomes 200x100.
        return image.scaled(requested, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    if (width > 0) return image.scaledToWidth(width, Qt::SmoothTransformation);
    if (height > 0) return image.scaledToHeight(height, Qt::SmoothTransformation);
    return image;
}

}  // namespace

CardArtImageProvider::CardArtImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage CardArtImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto [community, place] = parseRequestId(id);
    QImage image = CardArt::artFor(community, place);
    if (!image.isNull()) image = scaledFor(image, requestedSize);
    if (size) *size = image.size();
    return image;
}

QString CardArtImageProvider::requestId(const std::optional<std::string>& community,
                                        const std::optional<std::string>& place) {
    QStringList parts;
    for (const QString& part : {encodedPart(communityKey, community), encodedPart(placeKey, place)}) {
        if (!part.isEmpty()) parts.append(part);
    }
    return parts.join(QLatin1Char('&'));
}

std::pair<std::optional<std::string>, std::optional<std::string>> CardArtImageProvider::parseRequestId(
    const QString& id) {
    std::optional<std::string> community;
    std::optional<std::string> place;
    // Split before decoding: an `&` inside a value is still `%26` here and cannot end its part
    // early. When a key repeats, the last one counts.
    for (const QString& part : id.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString key = part.left(equals);
        const std::string value = QUrl::fromPercentEncoding(part.mid(equals + 1).toUtf8()).toStdString();
        if (key == communityKey) {
            community = value;
        } else if (key == placeKey) {
            place = value;
        }
    }
    return {community, place};
}

}  // namespace lumid::ui
