/*
 * Keeps at most one settings window: the first open() builds it from QML around the settings, pin
 * and updater objects, and later calls bring the same one forward. Only a new window is centred,
 * but the model is refreshed each time.
 */
#include "lumid/ui/settings/SettingsWindowController.hpp"

#include "Windows.hpp"
#include "lumid/ui/settings/SettingsModel.hpp"
#include "lumid/ui/views/PinModel.hpp"

namespace lumid::ui::settings {

SettingsWindowController::SettingsWindowController(QQmlEngine& engine, SettingsModel& settings,
                                                   views::PinModel* pins, QObject* updater, QObject* parent)
    : QObject(parent), engine_(engine), settings_(settings), pins_(pins), updater_(updater) {}

SettingsWindowController::~SettingsWindowController() {
    // makeWindow leaves ownership with its caller; deleting null is fine if open() never ran.
    delete window_.data();
}

void SettingsWindowController::open() {
    if (!window_) {
        window_ = makeWindow(engine_, QStringLiteral("SettingsWindow.qml"),
                             {{QStringLiteral("settings"), QVariant::fromValue(&settings_)},
                              {QStringLiteral("pinModel"), QVariant::fromValue(pins_.data())},
                              {QStringLiteral("updater"), QVariant::fromValue(updater_.data())}});
        // Connected by name, as the signal belongs to the QML root and QQuickWindow has no such
        // member.
        connect(window_, SIGNAL(updateCheckRequested()), this, SIGNAL(updateCheckRequested()));
        centreOnPointerScreen(*window_);
    }
    settings_.refresh();
    showInFront(*window_);
}

}  // namespace lumid::ui::settings
