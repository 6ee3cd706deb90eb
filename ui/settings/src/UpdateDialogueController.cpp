/*
 * Opens the update dialogue and starts a check in one step. The window is made and centred on the
 * first checkNow() and reused after that, while the updater is asked again on every call.
 */
#include "lumid/ui/settings/UpdateDialogueController.hpp"

#include "Windows.hpp"

namespace lumid::ui::settings {

UpdateDialogueController::UpdateDialogueController(QQmlEngine& engine, updates::Updater& updater,
                                                   QObject* parent)
    : QObject(parent), engine_(engine), updater_(updater) {}

UpdateDialogueController::~UpdateDialogueController() {
    delete window_.data();
}

void UpdateDialogueController::checkNow() {
    if (!window_) {
        window_ = makeWindow(engine_, QStringLiteral("UpdateDialogue.qml"),
                             {{QStringLiteral("updater"), QVariant::fromValue(&updater_)}});
        centreOnPointerScreen(*window_);
    }
    updater_.checkNow();
    showInFront(*window_);
}

}  // namespace lumid::ui::settings
