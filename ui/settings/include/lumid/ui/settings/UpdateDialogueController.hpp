#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include "lumid/updates/Updater.hpp"

class QQmlEngine;

namespace lumid::ui::settings {

// The updater as the dialogue's QML sees it: its states by name (Updater.Checking, ...).
struct UpdaterForeign {
    Q_GADGET
    QML_FOREIGN(lumid::updates::Updater)
    QML_NAMED_ELEMENT(Updater)
    QML_UNCREATABLE("the app has one updater")
};

// The one update dialogue of the process: made on the first request, centred on the screen under the
// pointer, hidden (not destroyed) when closed and reused. Every way of asking for updates comes here.
class UpdateDialogueController final : public QObject {
    Q_OBJECT

public:
    // `engine` has the Lumid.Settings and Lumid.Views modules installed; it and the updater outlive the
    // controller.
    UpdateDialogueController(QQmlEngine& engine, updates::Updater& updater, QObject* parent = nullptr);
    ~UpdateDialogueController() override;
    UpdateDialogueController(const UpdateDialogueController&) = delete;
    UpdateDialogueController& operator=(const UpdateDialogueController&) = delete;

    // Brings the dialogue to the front and runs a check the user asked for; the dialogue shows its course.
    Q_INVOKABLE void checkNow();
    // The window once it was made.
    QQuickWindow* window() const { return window_; }

private:
    QQmlEngine& engine_;
    updates::Updater& updater_;
    QPointer<QQuickWindow> window_;
};

}  // namespace lumid::ui::settings
