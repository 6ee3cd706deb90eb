#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/ui/views/PinPrompt.hpp"

namespace lumid::ui::views {

// What the PIN views show of the card monitor, and what they ask of it: the self test, the PIN tries
// and their setting, and the PIN change. Lives on the main thread beside the monitor, which outlives it.
class PinModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app with its card monitor")
    // "idle", "running", "passed", "failed" or "cancelled".
    Q_PROPERTY(QString selfTest READ selfTest NOTIFY selfTestChanged)
    // passed: the certificate's name; failed: why.
    Q_PROPERTY(QString selfTestText READ selfTestText NOTIFY selfTestChanged)
    // Whether the PIN window waits for the user.
    Q_PROPERTY(bool promptOpen READ promptOpen NOTIFY promptOpenChanged)
    Q_PROPERTY(bool tokenActive READ tokenActive NOTIFY tokenActiveChanged)
    // -1 while the tries are unknown.
    Q_PROPERTY(int pinTriesLeft READ pinTriesLeft NOTIFY pinTriesLeftChanged)
    // The user's "pinTriesCheck" setting; writing it tells the monitor.
    Q_PROPERTY(bool pinTriesCheck READ pinTriesCheck WRITE setPinTriesCheck NOTIFY pinTriesCheckChanged)
    // A PIN change is under way.
    Q_PROPERTY(bool changingPIN READ changingPIN NOTIFY changingPINChanged)

public:
    // `prompt` may be null (no PIN window, as in a monitor whose probe asks elsewhere).
    PinModel(monitor::CardMonitor& monitor, PinPrompt* prompt, QObject* parent = nullptr);

    QString selfTest() const;
    QString selfTestText() const;
    bool promptOpen() const { return prompt_ && prompt_->isOpen(); }
    bool tokenActive() const { return monitor_.tokenActive(); }
    int pinTriesLeft() const { return monitor_.pinTriesLeft().value_or(-1); }
    bool pinTriesCheck() const;
    void setPinTriesCheck(bool on);
    bool changingPIN() const { return changingPIN_; }

    Q_INVOKABLE void runSelfTest();
    // Whether the PIN change page may start a change with these entries.
    Q_INVOKABLE bool canSubmit(const QString& oldPIN, const QString& newPIN, const QString& confirmPIN) const;
    // Starts a change unless one is under way; pinChangeFinished tells how it went.
    Q_INVOKABLE void changePIN(const QString& oldPIN, const QString& newPIN);

signals:
    void selfTestChanged();
    void promptOpenChanged();
    void tokenActiveChanged();
    void pinTriesLeftChanged();
    void pinTriesCheckChanged();
    void changingPINChanged();
    // `message`: "PIN je promenjen." or the failure's description.
    void pinChangeFinished(bool succeeded, const QString& message);

private:
    monitor::CardMonitor& monitor_;
    const QPointer<PinPrompt> prompt_;
    bool changingPIN_ = false;
};

}  // namespace lumid::ui::views
