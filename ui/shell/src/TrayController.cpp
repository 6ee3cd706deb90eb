/*
 * Turns two flags, ready and token active, into one tray icon state: the icon and its description
 * show a ready card only while both are true. The setters announce their own flag and then let
 * update() redraw if the combined state flipped. Clicks go out as activated(), and popupPosition()
 * works out where the panel should open.
 */
#include "lumid/ui/shell/TrayController.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "lumid/ui/shell/PopupPlacement.hpp"
#include "lumid/ui/shell/TrayIcon.hpp"

namespace lumid::ui::shell {

TrayController::TrayController(QObject* parent) : QObject(parent), icon_(trayIcon(false), this) {
    icon_.setToolTip(description());
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    icon_.show();
}

bool TrayController::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString TrayController::description() const {
    return trayIconDescription(cardReady());
}

QPoint TrayController::popupPosition(QSize panelSize) const {
    const QRect geometry = icon_.geometry();
    const QPoint pointer = QCursor::pos();
    const QPoint anchor = geometry.isEmpty() ? pointer : geometry.center();
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all the area is the panel's own size at the anchor, so the clamping leaves
    // just the margin: an anchor at (100, 100) gives (106, 106).
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, panelSize);
    return popupTopLeft(geometry, pointer, panelSize, area);
}

void TrayController::setReady(bool ready) {
    if (ready == ready_) return;
    // Taken before the flag changes, so update() can compare. Setting ready while the token is
    // inactive emits readyChanged but leaves the icon alone.
    const bool was = cardReady();
    ready_ = ready;
    emit readyChanged();
    update(was);
}

void TrayController::setTokenActive(bool tokenActive) {
    if (tokenActive == tokenActive_) return;
    const bool was = cardReady();
    tokenActive_ = tokenActive;
    emit tokenActiveChanged();
    update(was);
}

void TrayController::update(bool wasCardReady) {
    if (cardReady() == wasCardReady) return;
    icon_.setIcon(trayIcon(cardReady()));
    icon_.setToolTip(description());
    emit descriptionChanged();
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A double click also arrives as a first click; taking it again would close what that opened.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
    const QRect geometry = icon_.geometry();
    const bool hasGeometry = !geometry.isEmpty();
    emit activated(hasGeometry ? geometry.center() : QCursor::pos(), hasGeometry);
}

}  // namespace lumid::ui::shell
