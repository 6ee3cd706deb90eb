/*
 * Turns a card face from the monitor into the strings, images and back fields that QML bindings
 * read. setFace stores the face, derives the photo, art and back fields from it once, and then
 * signals; the text getters convert from the stored face on each call.
 */
#include "lumid/ui/views/CardFaceModel.hpp"

#include <utility>

#include <QVariantMap>

#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::views {

namespace {
QString text(const std::string& value) {
    return QString::fromStdString(value);
}
}  // namespace

ArtLookup municipalityArt() {
    return [](const std::optional<std::string>& community, const std::optional<std::string>& place) {
        return CardArt::artFor(community, place);
    };
}

std::any decodePhotoImage(const Bytes& encoded) {
    QImage image = QImage::fromData(encoded.data(), static_cast<int>(encoded.size()));
    // Bytes that do not decode give an empty any, not one holding a null QImage, so a filled
    // result always holds a real image.
    if (image.isNull()) return {};
    return image;
}

QImage photoImage(const std::optional<monitor::CardPhoto>& photo) {
    const QImage* image = photo ? photo->imageAs<QImage>() : nullptr;
    return image ? *image : QImage();
}

CardFaceModel::CardFaceModel(ArtLookup art, QObject* parent) : QObject(parent), artLookup_(std::move(art)) {}

void CardFaceModel::setFace(const std::optional<monitor::CardFace>& face) {
    // An equal face ends here: the art is not looked up again and no signal goes out.
    if (face == face_) return;
    face_ = face;
    // Reset before the new face is read, so a face without a holder or photo cannot keep the
    // previous card's data.
    backFields_.clear();
    photo_ = {};
    art_ = {};
    if (face_) {
        // Decoded with the card's read; a photo that did not decode leaves the front without a portrait.
        photo_ = photoImage(face_->photo);
        if (face_->holder) {
            for (const auto& field : face_->holder->backFields()) {
                backFields_.append(QVariantMap{{QStringLiteral("label"), text(field.label)},
                                               {QStringLiteral("value"), text(field.value)}});
            }
            if (artLookup_) art_ = artLookup_(face_->holder->community, face_->holder->place);
        }
    }
    emit faceChanged();
}

QString CardFaceModel::holderName() const {
    return face_ ? text(face_->holderName) : QString();
}

QString CardFaceModel::documentNumber() const {
    return face_ && face_->documentNumber ? text(*face_->documentNumber) : QString();
}

QString CardFaceModel::validUntilText() const {
    return face_ && face_->validUntil ? text(monitor::displayDateStyle(*face_->validUntil)) : QString();
}

}  // namespace lumid::ui::views
