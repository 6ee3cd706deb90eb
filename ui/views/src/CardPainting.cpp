/*
 * Paints the card's surface, shadow, portrait, chip and empty-slot outline as Qt Quick items. The
 * setters store a value, emit its change signal and call update(), which schedules a repaint;
 * paint then works from the stored fields and the item's current bounds, and draws nothing when
 * there is no area left. The shapes come from one rounded-rectangle helper, while the wavy lines
 * and chip contacts are paths from CardGeometry, built at the origin and moved to the item's
 * corner.
 */
#include "lumid/ui/views/CardPainting.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "lumid/ui/views/CardGeometry.hpp"
#include "lumid/ui/views/Palette.hpp"

namespace lumid::ui::views {

namespace {
// Replaces the colour's alpha instead of scaling it, so a caller that wants to keep existing
// transparency has to multiply it in first, as SoftShadow does.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The part of `image` that fills `target` keeping its aspect ratio, centred.
QRectF fillSource(const QImage& image, const QSizeF& target) {
    const QSizeF source = image.size();
    // Fits the target's shape into the image, not the image into the target, which gives the
    // largest crop of the right proportions. A 400x300 image for a 200x100 target gives a 400x200
    // crop starting at (0, 50).
    const QSizeF fitted = target.scaled(source, Qt::KeepAspectRatio);
    return {QPointF((source.width() - fitted.width()) / 2, (source.height() - fitted.height()) / 2), fitted};
}
}  // namespace

CardSurfacePainting::CardSurfacePainting(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CardSurfacePainting::setArt(const QImage& art) {
    art_ = art;
    emit artChanged();
    update();
}

void CardSurfacePainting::setCornerRadius(double radius) {
    // Setting the same radius again neither signals nor repaints; setArt has no such check, so
    // each assignment there does both.
    if (radius == cornerRadius_) return;
    cornerRadius_ = radius;
    emit cornerRadiusChanged();
    update();
}

void CardSurfacePainting::paint(QPainter* painter) {
    const QRectF card = boundingRect();
    if (card.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedRect(card, cornerRadius_);

    QLinearGradient body(card.topLeft(), card.bottomRight());
    body.setColorAt(0, palette::navyInk);
    body.setColorAt(1, palette::steelBlue);
    painter->fillPath(shape, body);

    // The clip set next must not outlast this block, so the painter's state is saved here and
    // restored after the outline.
    painter->save();
    painter->setClipPath(shape);
    if (!art_.isNull()) {
        painter->drawImage(card, art_, fillSource(art_, card.size()));
        // The shade starts at the middle of the card. Above that the gradient holds its first
        // stop, alpha 0, and leaves the art as it is; on a card 200 high the alpha is 0.4 at y =
        // 150 and 0.8 at the bottom.
        QLinearGradient shade(QPointF(0, card.center().y()), QPointF(0, card.bottom()));
        shade.setColorAt(0, withAlpha(palette::navyInk, 0));
        shade.setColorAt(1, withAlpha(palette::navyInk, 0.8));
        painter->fillRect(card, shade);
    } else {
        QPen lines(withAlpha(palette::paperMist, 0.07), 0.8);
        painter->strokePath(guillochePath(card.size()).translated(card.topLeft()), lines);
    }
    // Only the inner half of the outline shows inside the clip.
    painter->strokePath(shape, QPen(QColor(255, 255, 255, 31), 1));
    painter->restore();
}

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SoftShadow::setColor(const QColor& color) {
    color_ = color;
    emit shapeChanged();
    update();
}

void SoftShadow::setBlur(double blur) {
    // A negative blur counts as 0; otherwise the inset in paint would push the shape outside the
    // item.
    blur_ = std::max(0.0, blur);
    emit shapeChanged();
    update();
}

void SoftShadow::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    emit shapeChanged();
    update();
}

void SoftShadow::paint(QPainter* painter) {
    // The blur needs room inside the item: with a blur of 12, a 124x104 item casts the shadow of a
    // 100x80 shape.
    const QRectF shape = boundingRect().adjusted(blur_, blur_, -blur_, -blur_);
    if (shape.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Nested rounded rectangles from the blur's outer edge to as far inside the shape; each adds a
    // little of the colour, so the density rises smoothly (a raised-cosine ramp) from nothing outside
    // to full inside, half way at the shape's own edge, as a blurred shape does.
    const int rings = std::max(1, static_cast<int>(std::ceil(blur_ * 2)));
    double drawn = 0;
    // Both ends are included, so a blur of 12 has 24 steps and 25 passes. With a blur of 0 the
    // minimum of one step keeps the division below valid, and the second pass draws the plain
    // shape.
    for (int ring = 0; ring <= rings; ++ring) {
        const double t = static_cast<double>(ring) / rings;  // 0 at the outer edge, 1 at blur inside
        const double density = (1 - std::cos(t * std::numbers::pi)) / 2;
        // Runs from +blur to -blur: for a blur of 12 it is 12 at ring 0, 0 at ring 12 and -12 at
        // ring 24. The corner radius changes by the same amount, which keeps the rings' corners
        // concentric.
        const double grow = blur_ * (1 - 2 * t);
        // Alpha to add so that the stack of layers reaches `density` here: 1 - (1 - add)(1 - drawn).
        const double add = drawn >= 1 ? 0 : std::clamp((density - drawn) / (1 - drawn), 0.0, 1.0);
        // Updated only after `add` is worked out, since that needs the previous ring's density. At
        // ring 12 of 24 the density goes from about 0.435 to 0.5, so `add` is about 0.116.
        drawn = density;
        const QColor layer = withAlpha(color_, color_.alphaF() * add);
        painter->setBrush(layer);
        painter->drawPath(
            roundedRect(shape.adjusted(-grow, -grow, grow, grow), std::max(0.0, cornerRadius_ + grow)));
    }
}

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setImage(const QImage& image) {
    image_ = image;
    emit imageChanged();
    update();
}

void RoundedImage::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    emit lookChanged();
    update();
}

void RoundedImage::setBorderColor(const QColor& color) {
    borderColor_ = color;
    emit lookChanged();
    update();
}

void RoundedImage::paint(QPainter* painter) {
    const QRectF frame = boundingRect();
    // Without an image the border is left out too.
    if (frame.isEmpty() || image_.isNull()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedRect(frame, cornerRadius_);
    painter->save();
    painter->setClipPath(shape);
    painter->drawImage(frame, image_, fillSource(image_, frame.size()));
    // The clip ends before the border is stroked, so the border's edge is smoothed by its own
    // stroke alone.
    painter->restore();
    // A 1-point line inside the shape: stroke half a point in.
    painter->strokePath(roundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_ - 0.5),
                        QPen(borderColor_, 1));
}

ChipPainting::ChipPainting(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ChipPainting::paint(QPainter* painter) {
    const QRectF chip = boundingRect();
    if (chip.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedRect(chip, 6);
    QLinearGradient gold(chip.topLeft(), chip.bottomRight());
    gold.setColorAt(0, withAlpha(palette::chipGold, 0.95));
    gold.setColorAt(1, withAlpha(palette::chipGold, 0.7));
    painter->fillPath(shape, gold);
    // Keeps the contact lines, which run right to the chip's edges, inside its rounded corners.
    // The clip stays set, so anything drawn after them here would be cut as well.
    painter->setClipPath(shape);
    painter->strokePath(chipContactsPath(chip.size()).translated(chip.topLeft()),
                        QPen(QColor(0, 0, 0, 64), 0.8));
}

DashedOutline::DashedOutline(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void DashedOutline::setColor(const QColor& color) {
    color_ = color;
    emit colorChanged();
    update();
}

void DashedOutline::paint(QPainter* painter) {
    constexpr double width = 1.5;
    // A stroke is centred on its path, so moving the path in by half the pen, 0.75, keeps the full
    // line inside the item.
    const QRectF frame = boundingRect().adjusted(width / 2, width / 2, -width / 2, -width / 2);
    if (frame.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, width, Qt::CustomDashLine, Qt::SquareCap);
    // Dash lengths are in pen widths: 6 on and 5 off.
    pen.setDashPattern({6 / width, 5 / width});
    // The path's radius of 13.25 plus half the pen gives the line's outer edge a radius of 14, the
    // default corner radius of CardSurfacePainting; it does not follow a radius set there.
    painter->strokePath(roundedRect(frame, 14 - width / 2), pen);
}

}  // namespace lumid::ui::views
