#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>

namespace lumid::ui::shell {

// Lumid's icon in the desktop's tray (StatusNotifierItem where a host runs, XEmbed otherwise).
// Needs a QApplication (the tray is a Qt Widgets class). Feed it the card monitor's state:
//
//     connect(&monitor, &CardMonitor::statusChanged, &tray,
//             [&] { tray.setReady(monitor.status().kind == CardMonitor::Status::Kind::ready); });
//     connect(&monitor, &CardMonitor::tokenActiveChanged, &tray,
//             [&] { tray.setTokenActive(monitor.tokenActive()); });
//     connect(&tray, &TrayController::activated, &panel,
//             [&] { panel.move(tray.popupPosition(panel.size())); panel.show(); });
//
// There is no menu: a click (left or right) opens the panel, and the app is quit from the panel.
class TrayController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)
    Q_PROPERTY(bool tokenActive READ tokenActive WRITE setTokenActive NOTIFY tokenActiveChanged)
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)

public:
    // Shows the icon right away.
    explicit TrayController(QObject* parent = nullptr);

    // Whether the desktop has a tray to show the icon in. Where it has none, show the panel as an
    // ordinary window at start.
    static bool available();

    bool ready() const { return ready_; }
    bool tokenActive() const { return tokenActive_; }
    // The icon's accessible description, also its tooltip.
    QString description() const;

    // Where the panel of `panelSize` opens: next to the icon when the tray tells where it is,
    // next to the pointer otherwise, on the screen under that point.
    QPoint popupPosition(QSize panelSize) const;

public slots:
    void setReady(bool ready);
    void setTokenActive(bool tokenActive);

signals:
    void readyChanged();
    void tokenActiveChanged();
    void descriptionChanged();
    // The user clicked the icon. `anchor` is the icon's centre when `hasTrayGeometry`, else the
    // pointer's position.
    void activated(QPoint anchor, bool hasTrayGeometry);

private:
    bool cardReady() const { return ready_ && tokenActive_; }
    void update(bool wasCardReady);
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    bool ready_ = false;
    bool tokenActive_ = false;
    QSystemTrayIcon icon_;
};

}  // namespace lumid::ui::shell
