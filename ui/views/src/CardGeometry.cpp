#include "lumid/ui/views/CardGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumid::ui::views {

QPainterPath guillochePath(QSizeF size) {
    constexpr int lines = 14;
    constexpr double step = 4;
    QPainterPath path;
    const double w = size.width();
    const double h = size.height();
    if (!(w >= 0) || !(h >= 0)) return path;
    for (int i = 0; i < lines; ++i) {
        const double y = (0.15 + 0.065 * i) * h;
        const auto wave = [i, y](double x) {
            return y + 9 * std::sin(x / 28 + 0.5 * i) + 5 * std::sin(x / 61);
        };
        path.moveTo(0, y);
        // Count the steps rather than add up floats, so the last point lands on w when w is a multiple of 4.
        const auto steps = static_cast<long>(std::floor(w / step));
        for (long n = 0; n <= steps; ++n) {
            const double x = static_cast<double>(n) * step;
            path.lineTo(x, wave(x));
        }
    }
    return path;
}

QPainterPath chipContactsPath(QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    path.moveTo(0, h / 2);
    path.lineTo(w, h / 2);
    for (const double x : {0.34 * w, 0.66 * w}) {
        path.moveTo(x, 0);
        path.lineTo(x, h);
    }
    path.addRoundedRect(QRectF(0.34 * w, 0.25 * h, w - 2 * 0.34 * w, h - 2 * 0.25 * h), 3, 3);
    return path;
}

QMatrix4x4 flipMatrix(double degrees, QSizeF size, double perspective) {
    const double radians = degrees * std::numbers::pi / 180;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const double side = std::max(size.width(), size.height());
    // A point x from the centre line ends up at x·cos, with depth x·sin away from the viewer; the
    // w row divides by 1 + depth/distance, which QPainter applies as a projective transform.
    const double invDistance = perspective > 0 && side > 0 ? perspective / side : 0;
    const QMatrix4x4 turn(static_cast<float>(c), 0, 0, 0,  //
                          0, 1, 0, 0,                      //
                          0, 0, 1, 0,                      //
                          static_cast<float>(s * invDistance), 0, 0, 1);
    QMatrix4x4 toCentre;
    toCentre.translate(static_cast<float>(size.width() / 2), static_cast<float>(size.height() / 2));
    QMatrix4x4 fromCentre;
    fromCentre.translate(static_cast<float>(-size.width() / 2), static_cast<float>(-size.height() / 2));
    return toCentre * turn * fromCentre;
}

}  // namespace lumid::ui::views
