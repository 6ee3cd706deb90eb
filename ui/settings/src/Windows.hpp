#pragma once

#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace lumid::ui::settings {

// Makes the window of Lumid.Settings' `file` with `properties`, owned by the caller. A window that cannot
// be made is a fault of the build: the program stops.
QQuickWindow* makeWindow(QQmlEngine& engine, const QString& file, const QVariantMap& properties);

// Puts `window` in the middle of the screen the pointer is on, where the user is looking.
void centreOnPointerScreen(QWindow& window);

// Shows `window` and brings it to the front.
void showInFront(QWindow& window);

}  // namespace lumid::ui::settings
