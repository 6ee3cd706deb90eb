#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <memory>
#include <optional>

#include "StateLog.hpp"
#include "lumid/monitor/CardMonitor.hpp"
#include "lumid/monitor/PDFSigning.hpp"
#include "lumid/report/ReportSaver.hpp"
#include "lumid/ui/panel/PanelModel.hpp"
#include "lumid/ui/panel/SigningModel.hpp"
#include "lumid/ui/settings/SettingsModel.hpp"
#include "lumid/ui/settings/SettingsWindowController.hpp"
#include "lumid/ui/settings/UpdateDialogueController.hpp"
#include "lumid/ui/shell/SingleInstance.hpp"
#include "lumid/ui/shell/TrayController.hpp"
#include "lumid/ui/shell/TrayPopup.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"
#include "lumid/ui/views/PinModel.hpp"
#include "lumid/ui/views/PinPrompt.hpp"
#include "lumid/updates/Updater.hpp"

class QQuickWindow;

namespace lumid::app {

// The objects that live as long as the app, created once in start-up order: the updater, the CA
// installation in the background, the PIN prompts and the card monitor, then the panel's models with
// PDF signing and the window, the tray icon and the answer to later starts. Lives on the main thread.
class AppShell final : public QObject {
    Q_OBJECT

public:
    // `instance` has already been claimed; its show requests open the panel.
    explicit AppShell(ui::shell::SingleInstance& instance, QObject* parent = nullptr);
    ~AppShell() override;
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // The panel's gear menu and buttons.
    Q_INVOKABLE void quit();
    Q_INVOKABLE void saveReport() const;
    Q_INVOKABLE void openSettings();
    // The notice's "Ažuriraj" and "Proveri ažuriranja…": the update dialogue runs a check.
    Q_INVOKABLE void checkForUpdates();

private:
    QQuickWindow& loadPanelWindow();
    void wireTray();
    // Shows the panel: next to the tray icon as a popup where there is a tray, else as a window.
    void showPanel();
    void togglePanel();

    updates::Updater updater_;
    // Made before the monitor, whose self test asks through it from another thread.
    ui::views::PinPrompt prompt_;
    ui::views::PinPrompt signingPrompt_;
    monitor::CardMonitor monitor_;
    ui::panel::PanelModel panelModel_;
    monitor::PDFSigning signing_;
    ui::panel::SigningModel signingModel_;
    ui::views::CardFaceModel face_;
    ui::views::PinModel pinModel_;
    ui::settings::SettingsModel settings_;
    const report::ReportSaver reportSaver_;
    ui::shell::TrayController tray_;
    QQmlApplicationEngine engine_;
    QQuickWindow& window_;
    // Where the desktop has a tray; else the panel is an ordinary window.
    std::optional<ui::shell::TrayPopup> popup_;
    // Made on the first request, then kept and reused.
    ui::settings::SettingsWindowController settingsWindow_;
    ui::settings::UpdateDialogueController updateDialogue_;
    std::unique_ptr<StateLog> stateLog_;
};

}  // namespace lumid::app
