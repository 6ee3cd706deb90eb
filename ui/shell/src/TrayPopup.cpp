/*
 * Drives a window as a tray popup, where toggle() must tell a click that wants it open from one
 * whose focus change has just closed it. Losing the application's active state hides the popup and
 * stamps the time; the next toggle() checks that stamp.
 */
#include "lumid/ui/shell/TrayPopup.hpp"

#include <QGuiApplication>
#include <QWindow>

namespace lumid::ui::shell {

TrayPopup::TrayPopup(QWindow& window, Clock clock, QObject* parent)
    : QObject(parent), window_(window), clock_(std::move(clock)) {
    window_.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &TrayPopup::applicationStateChanged);
}

void TrayPopup::show(QPoint topLeft) {
    closedByFocusLoss_.reset();
    window_.setPosition(topLeft);
    window_.show();
    window_.raise();
    window_.requestActivate();
}

void TrayPopup::toggle(QPoint topLeft) {
    if (window_.isVisible()) {
        window_.hide();
        return;
    }
    // A click 150 ms after the focus loss is swallowed; at 400 ms it opens the popup again.
    if (closedByFocusLoss_ && clock_() - *closedByFocusLoss_ < closingClick) {
        closedByFocusLoss_.reset();
        return;
    }
    show(topLeft);
}

void TrayPopup::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive || !window_.isVisible()) return;
    window_.hide();
    closedByFocusLoss_ = clock_();
}

}  // namespace lumid::ui::shell
