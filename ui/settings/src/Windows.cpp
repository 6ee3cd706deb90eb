/*
 * Shared helpers behind the controllers' windows: build one from the module's QML, centre it, show
 * it. A controller makes and centres a window once, then shows it on each request.
 */
#include "Windows.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

namespace lumid::ui::settings {

QQuickWindow* makeWindow(QQmlEngine& engine, const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Lumid/Settings/") + file));
    QObject* created = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        // The QML may have produced an object that is not a window, so `created` can still be set
        // here.
        delete created;
        qFatal("the window %s could not be made: %s", qPrintable(file), qPrintable(component.errorString()));
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return window;
}

void centreOnPointerScreen(QWindow& window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    window.setScreen(screen);
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    // In an area of 1920 by 1040 at (0, 0), a 400 by 300 window lands at (760, 370).
    window.setPosition(frame.topLeft());
}

void showInFront(QWindow& window) {
    window.show();
    window.raise();
    window.requestActivate();
}

}  // namespace lumid::ui::settings
