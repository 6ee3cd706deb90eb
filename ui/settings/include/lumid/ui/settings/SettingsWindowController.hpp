#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class QQmlEngine;

namespace lumid::ui::views {
class PinModel;
}

namespace lumid::ui::settings {

class SettingsModel;

// The one settings window of the process: made on the first request and centred on the screen under
// the pointer, hidden (not destroyed) when the user closes it, and shown again in the state it was left
// on the next request.
class SettingsWindowController final : public QObject {
    Q_OBJECT

public:
    // `engine` has the Lumid.Settings and Lumid.Views modules installed (views::installViews); it, the
    // settings, the PIN model and the updater outlive the controller. `pins` may be null (the PIN tries
    // switch is then disabled), `updater` too (no updates section then).
    SettingsWindowController(QQmlEngine& engine, SettingsModel& settings, views::PinModel* pins,
                             QObject* updater = nullptr, QObject* parent = nullptr);
    ~SettingsWindowController() override;
    SettingsWindowController(const SettingsWindowController&) = delete;
    SettingsWindowController& operator=(const SettingsWindowController&) = delete;

    // Shows the window, reading the login entry and the clock again, and brings it to the front.
    Q_INVOKABLE void open();
    // The window once it was made.
    QQuickWindow* window() const { return window_; }

signals:
    // "Proveri sada": the update dialogue runs the check.
    void updateCheckRequested();

private:
    QQmlEngine& engine_;
    SettingsModel& settings_;
    const QPointer<views::PinModel> pins_;
    const QPointer<QObject> updater_;
    QPointer<QQuickWindow> window_;
};

}  // namespace lumid::ui::settings
