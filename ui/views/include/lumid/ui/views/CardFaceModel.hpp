#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "lumid/monitor/CardHolder.hpp"

namespace lumid::ui::views {

// The art for a holder's municipality and place, or a null image.
using ArtLookup = std::function<QImage(const std::optional<std::string>& community,
                                       const std::optional<std::string>& place)>;

// The municipality art of the run's art directory.
ArtLookup municipalityArt();

// The card photo on this desktop: Qt's image readers decode it for the card monitor, once and off the
// main thread (the monitor's photo decoder), and the card picture and the report draw what it kept.
std::any decodePhotoImage(const Bytes& encoded);
// The decoded image of `photo`; a null image when there is none.
QImage photoImage(const std::optional<monitor::CardPhoto>& photo);

// A card face for the card picture: the texts as they are shown, the photo's image, the back's fields
// and the art. Without a face `present` is false and everything else is empty.
class CardFaceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Card faces come from the app")
    Q_PROPERTY(bool present READ present NOTIFY faceChanged)
    Q_PROPERTY(QString holderName READ holderName NOTIFY faceChanged)
    Q_PROPERTY(QString documentNumber READ documentNumber NOTIFY faceChanged)
    Q_PROPERTY(QString validUntilText READ validUntilText NOTIFY faceChanged)
    Q_PROPERTY(bool hasHolder READ hasHolder NOTIFY faceChanged)
    Q_PROPERTY(QVariantList backFields READ backFields NOTIFY faceChanged)
    Q_PROPERTY(QImage photo READ photo NOTIFY faceChanged)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY faceChanged)
    Q_PROPERTY(QImage art READ art NOTIFY faceChanged)

public:
    // `art` finds the front's art for a holder; where it finds none the front shows the guilloche.
    explicit CardFaceModel(ArtLookup art = municipalityArt(), QObject* parent = nullptr);

    void setFace(const std::optional<monitor::CardFace>& face);

    bool present() const { return face_.has_value(); }
    QString holderName() const;
    QString documentNumber() const;
    QString validUntilText() const;
    bool hasHolder() const { return face_ && face_->holder; }
    QVariantList backFields() const { return backFields_; }
    QImage photo() const { return photo_; }
    bool hasPhoto() const { return !photo_.isNull(); }
    QImage art() const { return art_; }

signals:
    void faceChanged();

private:
    ArtLookup artLookup_;
    std::optional<monitor::CardFace> face_;
    QVariantList backFields_;
    QImage photo_;
    QImage art_;
};

}  // namespace lumid::ui::views
