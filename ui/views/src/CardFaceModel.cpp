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

CardFaceModel::CardFaceModel(ArtLookup art, QObject* parent) : QObject(parent), artLookup_(std::move(art)) {}

void CardFaceModel::setFace(const std::optional<monitor::CardFace>& face) {
    if (face == face_) return;
    face_ = face;
    backFields_.clear();
    photo_ = {};
    art_ = {};
    if (face_) {
        if (face_->photo) {
            // A photo that does not decode leaves the front without a portrait.
            photo_ = QImage::fromData(face_->photo->data(), static_cast<int>(face_->photo->size()));
        }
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
