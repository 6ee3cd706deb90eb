#pragma once

#include <QObject>
#include <QPoint>
#include <chrono>
#include <functional>
#include <optional>

class QWindow;

namespace lumid::ui::shell {

// The panel as a popup by the tray icon, like a menu-bar panel: a borderless window above the others
// that goes away when the user turns to another program, and that a click on the icon opens and
// closes. Focus moving to another window of the app (the PIN window, the settings, a dialogue)
// keeps it open.
class TrayPopup final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long after the popup closed for losing the focus a click on the icon still counts as the
    // click that took the focus: the tray host may take it before the click reaches the app.
    static constexpr std::chrono::milliseconds closingClick{400};

    // Makes `window` a popup; it must outlive this object.
    explicit TrayPopup(QWindow& window, Clock clock = std::chrono::steady_clock::now, QObject* parent = nullptr);

    // Opens the popup at `topLeft`, or moves it there and brings it forward when it is open.
    void show(QPoint topLeft);
    // A click on the tray icon: closes the open popup, else opens it at `topLeft`.
    void toggle(QPoint topLeft);

private:
    void applicationStateChanged(Qt::ApplicationState state);

    QWindow& window_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> closedByFocusLoss_;
};

}  // namespace lumid::ui::shell
