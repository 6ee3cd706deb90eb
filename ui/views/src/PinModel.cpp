/*
 * Presents the card monitor to the views: it forwards the monitor's signals, turns its self-test
 * state into strings and passes PINs on as self-wiping bytes. A PIN change runs from changePIN to
 * the monitor's callback, with changingPIN_ set in between.
 */
#include "lumid/ui/views/PinModel.hpp"

#include "SecretText.hpp"
#include "lumid/monitor/PINChange.hpp"
#include "lumid/monitor/PinTriesSetting.hpp"

namespace lumid::ui::views {

namespace {

using Kind = monitor::SelfTestState::Kind;

}  // namespace

PinModel::PinModel(monitor::CardMonitor& monitor, PinPrompt* prompt, QObject* parent)
    : QObject(parent), monitor_(monitor), prompt_(prompt) {
    connect(&monitor_, &monitor::CardMonitor::selfTestChanged, this, &PinModel::selfTestChanged);
    connect(&monitor_, &monitor::CardMonitor::tokenActiveChanged, this, &PinModel::tokenActiveChanged);
    connect(&monitor_, &monitor::CardMonitor::pinTriesLeftChanged, this, &PinModel::pinTriesLeftChanged);
    // The prompt is optional; without one promptOpenChanged is not connected here.
    if (prompt) connect(prompt, &PinPrompt::openChanged, this, &PinModel::promptOpenChanged);
}

QString PinModel::selfTest() const {
    switch (monitor_.selfTest().kind) {
        case Kind::passed: return QStringLiteral("passed");
        case Kind::failed: return QStringLiteral("failed");
        case Kind::idle: return QStringLiteral("idle");
        case Kind::running: return QStringLiteral("running");
        case Kind::cancelled: return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the listed kinds. Leaving out a default label lets the
    // compiler warn when a kind is added.
    return QStringLiteral("idle");
}

QString PinModel::selfTestText() const {
    return QString::fromStdString(monitor_.selfTest().text);
}

bool PinModel::pinTriesCheck() const {
    return monitor::pinTriesCheck();
}

void PinModel::setPinTriesCheck(bool on) {
    if (monitor::pinTriesCheck() == on) return;
    // Stored before either notification, so whoever reads the setting in response sees the new
    // value.
    monitor::setPinTriesCheck(on);
    emit pinTriesCheckChanged();
    monitor_.pinTriesCheckChanged();
}

void PinModel::runSelfTest() {
    monitor_.runSelfTest();
}

bool PinModel::canSubmit(const QString& oldPIN, const QString& newPIN, const QString& confirmPIN) const {
    const SecretBytes oldBytes = utf8Secret(oldPIN);
    const SecretBytes newBytes = utf8Secret(newPIN);
    const SecretBytes confirmBytes = utf8Secret(confirmPIN);
    return monitor::canSubmit(oldBytes.chars(), newBytes.chars(), confirmBytes.chars());
}

void PinModel::changePIN(const QString& oldPIN, const QString& newPIN) {
    // One change at a time: a second call during a running change is dropped, with no
    // pinChangeFinished of its own.
    if (changingPIN_) return;
    // Set before the monitor is called, so the callback clears it however early it comes.
    changingPIN_ = true;
    emit changingPINChanged();
    const SecretBytes oldBytes = utf8Secret(oldPIN);
    const SecretBytes newBytes = utf8Secret(newPIN);
    // The monitor copies the PINs and wipes its copies.
    monitor_.changePIN(oldBytes.chars(), newBytes.chars(),
                       [model = QPointer<PinModel>(this)](const std::optional<std::string>& failure) {
                           // The QPointer turns null once the model is destroyed, so a late answer
                           // touches nothing.
                           if (!model) return;
                           // Cleared before pinChangeFinished, so a handler of that signal can
                           // start the next change at once.
                           model->changingPIN_ = false;
                           emit model->changingPINChanged();
                           emit model->pinChangeFinished(
                               !failure, failure ? QString::fromStdString(*failure)
                                                 : QStringLiteral("PIN je promenjen."));
                       });
}

}  // namespace lumid::ui::views
