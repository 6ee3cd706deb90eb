#include "lumid/ui/settings/SettingsWindowController.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include "lumid/ui/settings/SettingsModel.hpp"
#include "lumid/ui/views/PinModel.hpp"

namespace lumid::ui::settings {

SettingsWindowController::SettingsWindowController(QQmlEngine& engine, SettingsModel& settings,
                                                   views::PinModel* pins, QObject* updater, QObject* parent)
    : QObject(parent), engine_(engine), settings_(settings), pins_(pins), updater_(updater) {}

SettingsWindowController::~SettingsWindowController() {
    delete window_.data();
}

void SettingsWindowController::open() {
    if (!window_) {
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Lumid/Settings/SettingsWindow.qml")));
        QObject* created = component.createWithInitialProperties(
            {{QStringLiteral("settings"), QVariant::fromValue(&settings_)},
             {QStringLiteral("pinModel"), QVariant::fromValue(pins_.data())},
             {QStringLiteral("updater"), QVariant::fromValue(updater_.data())}});
        window_ = qobject_cast<QQuickWindow*>(created);
        if (!window_) {
            delete created;
            qFatal("the settings window could not be made: %s", qPrintable(component.errorString()));
        }
        QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
    }
    settings_.refresh();
    window_->show();
    window_->raise();
    window_->requestActivate();
}

}  // namespace lumid::ui::settings
