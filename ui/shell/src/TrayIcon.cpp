#include "lumid/ui/shell/TrayIcon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "lumid/ui/views/Palette.hpp"
#include "lumid/ui/views/Symbols.hpp"

namespace lumid::ui::shell {

namespace {

constexpr QSize iconSize{22, 16};
// The symbol's drawing is a 24-unit square with the card from x = 2 to 22; drawn 20 pixels wide,
// the card is about 16.7 by 12.5 pixels, the size a 14-point menu-bar symbol has.
constexpr double symbolSide = 20;
constexpr double symbolInset = symbolSide * 2 / 24;
constexpr double rimWidth = 0.65;
// The badge sits in the bottom right corner; a ring around it is cleared so the card keeps off it.
constexpr QPointF badgeCentre{22 - 4.5, 16 - 4.5};
constexpr double badgeRadius = 4.5;
constexpr double clearedRadius = badgeRadius + 1.5;
// The check's corners, measured from the badge's top-left corner.
constexpr std::array<QPointF, 3> checkPoints{QPointF{2.43, 9 - 4.68}, QPointF{3.96, 9 - 2.97},
                                             QPointF{6.66, 9 - 6.12}};
constexpr double checkWidth = 1.4;
// The desktop's "success" green (GNOME's), dark enough to carry a white check on light panels.
const QColor badgeGreen{38, 162, 105};
const QColor rimColor = views::palette::navyInk;
constexpr double rimOpacity = 0.9;

// The rim's offset: whole device pixels keep its edges crisp at every density.
double rimShift(int devicePixelRatio) {
    return std::max(1.0, std::round(rimWidth * devicePixelRatio)) / devicePixelRatio;
}

QImage symbolImage(std::string_view name, const QColor& color, int devicePixelRatio) {
    const int side = static_cast<int>(symbolSide) * devicePixelRatio;
    QImage image = views::renderSymbol(name, QSize(side, side), color, views::SymbolSource::bundledOnly);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// The light symbol over its dark rim: the rim is the same drawing shifted a little in eight
// directions, so it follows every stroke and cut-out.
void drawSymbol(QPainter& painter, std::string_view name, QPointF topLeft, int devicePixelRatio) {
    const QImage rim = symbolImage(name, rimColor, devicePixelRatio);
    QImage rimLayer(iconSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    rimLayer.setDevicePixelRatio(devicePixelRatio);
    rimLayer.fill(Qt::transparent);
    const double shift = rimShift(devicePixelRatio);
    {
        QPainter layer(&rimLayer);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx == 0 && dy == 0) continue;
                layer.drawImage(topLeft + QPointF(dx * shift, dy * shift), rim);
            }
        }
    }
    // Made translucent as a whole, so the rim is not darker where the shifted copies overlap.
    painter.setOpacity(rimOpacity);
    painter.drawImage(QPointF(0, 0), rimLayer);
    painter.setOpacity(1);
    painter.drawImage(topLeft, symbolImage(name, views::palette::paperMist, devicePixelRatio));
}

void drawBadge(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(badgeCentre, clearedRadius, clearedRadius);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(badgeGreen);
    painter.drawEllipse(badgeCentre, badgeRadius, badgeRadius);

    const QPointF badgeTopLeft = badgeCentre - QPointF(badgeRadius, badgeRadius);
    QPainterPath check(badgeTopLeft + checkPoints[0]);
    check.lineTo(badgeTopLeft + checkPoints[1]);
    check.lineTo(badgeTopLeft + checkPoints[2]);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, checkWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(check);
}

}  // namespace

QImage trayIconImage(bool ready, int devicePixelRatio) {
    QImage image(iconSize * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double top = (iconSize.height() - symbolSide) / 2;
    if (ready) {
        // The card (with its rim) from the icon's left edge, leaving the right for the badge.
        drawSymbol(painter, "person.text.rectangle.fill",
                   QPointF(rimShift(devicePixelRatio) - symbolInset, top), devicePixelRatio);
        drawBadge(painter);
    } else {
        drawSymbol(painter, "person.text.rectangle", QPointF((iconSize.width() - symbolSide) / 2, top),
                   devicePixelRatio);
    }
    return image;
}

QIcon trayIcon(bool ready) {
    QIcon icon;
    for (const int ratio : {1, 2, 3}) icon.addPixmap(QPixmap::fromImage(trayIconImage(ready, ratio)));
    return icon;
}

QString trayIconDescription(bool ready) {
    return ready ? QStringLiteral("Lumid, kartica spremna") : QStringLiteral("Lumid");
}

}  // namespace lumid::ui::shell
