#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace lumid::ui::shell {

// Room left between the panel and the icon, and between the panel and the screen's edges.
inline constexpr int popupMargin = 6;

// Where the panel's top-left corner goes when it opens from the tray. The anchor is the tray
// icon's geometry, or the pointer where the tray does not tell it (an empty `trayIcon`). The panel
// goes next to the anchor, on the side away from the screen edge the anchor is nearest to: below
// an icon in a top panel, above one in a bottom panel, beside one in a side panel; then it is
// moved inside `available` (the screen's area without the desktop's panels) with `popupMargin`
// to spare. A panel larger than the area sticks to its top-left corner.
QPoint popupTopLeft(const QRect& trayIcon, const QPoint& pointer, const QSize& panel, const QRect& available);

}  // namespace lumid::ui::shell
