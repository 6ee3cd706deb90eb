#include "lumid/ui/shell/PopupPlacement.hpp"

#include <algorithm>
#include <array>

namespace lumid::ui::shell {

namespace {

enum class Edge { top, bottom, left, right };

// The screen edge the anchor is nearest to, i.e. the side of the screen the tray sits on. An icon
// in a panel lies outside the available area, so its distance to that edge is negative.
Edge nearestEdge(const QRect& anchor, const QRect& available) {
    const std::array<std::pair<int, Edge>, 4> distances{{
        {anchor.top() - available.top(), Edge::top},
        {available.bottom() - anchor.bottom(), Edge::bottom},
        {anchor.left() - available.left(), Edge::left},
        {available.right() - anchor.right(), Edge::right},
    }};
    return std::min_element(distances.begin(), distances.end(),
                            [](const auto& a, const auto& b) { return a.first < b.first; })
        ->second;
}

// `value` moved into [low, high]; `low` wins when the range is empty (a panel larger than the area).
int clampToRange(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

QPoint popupTopLeft(const QRect& trayIcon, const QPoint& pointer, const QSize& panel,
                    const QRect& available) {
    const QRect anchor = trayIcon.isEmpty() ? QRect(pointer, QSize(1, 1)) : trayIcon;
    const int centredX = anchor.center().x() - panel.width() / 2;
    const int centredY = anchor.center().y() - panel.height() / 2;
    QPoint topLeft;
    switch (nearestEdge(anchor, available)) {
        case Edge::top:
            topLeft = {centredX, anchor.bottom() + 1 + popupMargin};
            break;
        case Edge::bottom:
            topLeft = {centredX, anchor.top() - popupMargin - panel.height()};
            break;
        case Edge::left:
            topLeft = {anchor.right() + 1 + popupMargin, centredY};
            break;
        case Edge::right:
            topLeft = {anchor.left() - popupMargin - panel.width(), centredY};
            break;
    }
    return {clampToRange(topLeft.x(), available.left() + popupMargin,
                         available.right() + 1 - popupMargin - panel.width()),
            clampToRange(topLeft.y(), available.top() + popupMargin,
                         available.bottom() + 1 - popupMargin - panel.height())};
}

}  // namespace lumid::ui::shell
