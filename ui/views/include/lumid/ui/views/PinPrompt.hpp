#pragma once

#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "lumid/monitor/SelfTest.hpp"

namespace lumid::ui::views {

// The app's own PIN window for the self test, which runs off the main thread: the test's question
// opens the window (`open`), and the asking thread waits until the user enters a PIN or cancels. It
// also gets no PIN when the app quits or the prompt goes away, so a waiting test never hangs. Lives
// on the main thread; the PIN is never logged.
class PinPrompt final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app with its card monitor")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    // Not made from QML: the app owns the one prompt and hands it to the views.
    explicit PinPrompt(QObject* parent);
    ~PinPrompt() override;
    PinPrompt(const PinPrompt&) = delete;
    PinPrompt& operator=(const PinPrompt&) = delete;

    // Whether the window is waiting for the user.
    bool isOpen() const { return open_; }

    // The question for the self test's probe, callable from any thread but this object's. It may
    // outlive the prompt; it then answers with no PIN at once.
    monitor::PINPrompt asker() const;

    // The user's answer: a PIN of 4 to 8 digits goes to the waiting thread and closes the window;
    // anything else is refused (false) and the window stays open.
    Q_INVOKABLE bool enter(const QString& pin);
    // The user closed the window or pressed Cancel.
    Q_INVOKABLE void cancel();

signals:
    void openChanged();

private:
    class Exchange;

    // From the asking thread, through the event loop.
    void show();
    void setOpen(bool open);

    const std::shared_ptr<Exchange> exchange_;
    bool open_ = false;
};

}  // namespace lumid::ui::views
