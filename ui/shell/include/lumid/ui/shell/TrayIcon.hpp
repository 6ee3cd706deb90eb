#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace lumid::ui::shell {

// The tray icon's picture, 22 by 16 logical pixels. `ready` means the card is read and offered to
// browsers (the monitor's status is ready and its token is active); only then does the icon carry
// the green badge with a white check.
//
// Panels are light or dark and a tray icon cannot know which, so the card symbol is one light
// colour with a thin dark rim: the light body carries it on a dark panel, the rim on a light one.

// The icon drawn natively at `devicePixelRatio` (1, 2, 3...): an image of 22 x 16 times that many
// device pixels with its device pixel ratio set.
QImage trayIconImage(bool ready, int devicePixelRatio);

// The icon at 1x, 2x and 3x, for the tray to pick the sharp one.
QIcon trayIcon(bool ready);

// What the icon says to screen readers and in its tooltip.
QString trayIconDescription(bool ready);

}  // namespace lumid::ui::shell
