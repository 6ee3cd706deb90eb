/*
 * Builds the app's long-lived objects and connects them: the card monitor's signals feed the card
 * face and the tray icon, while signing progress, tray clicks and later starts bring up the panel.
 * Members are initialised in the order the header declares them, whatever the initialiser list
 * says, and several hold references to earlier ones. The QML window is loaded in the middle of
 * that sequence, so everything it is given must be declared before it. Whether the tray popup
 * exists decides between popup and ordinary window from then on.
 */
#include "AppShell.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QQuickWindow>
#include <stdexcept>

#include "DesktopMonitorPlatform.hpp"
#include "DesktopReportPlatform.hpp"
#include "lumid/monitor/AppSettings.hpp"
#include "lumid/monitor/MUPCertificates.hpp"
#include "lumid/monitor/SelfTest.hpp"
#include "lumid/monitor/TimestampAuthoritySetting.hpp"
#include "lumid/report/ReportFile.hpp"
#include "lumid/ui/desktop/FileManager.hpp"
#include "lumid/ui/views/Views.hpp"
#include "lumid/updates/UpdateSource.hpp"

namespace lumid::app {
namespace {

// The asker is copied into the probe, so the probe holds no reference to the prompt itself; the
// monitor passes the token's id and the probe adds the way to ask for the PIN.
monitor::CardMonitor::Platform platformAsking(const ui::views::PinPrompt& prompt) {
    return desktopMonitorPlatform(
        [ask = prompt.asker()](const std::string& tokenID) { return monitor::probeSignature(tokenID, ask); });
}

ui::panel::PanelModel::Services panelServices() {
    ui::panel::PanelModel::Services services;
    services.openUrl = [](const QUrl& address) { QDesktopServices::openUrl(address); };
    return services;
}

monitor::PDFSigning::Settings signingSettings() {
    monitor::PDFSigning::Settings settings;
    settings.caFiles = monitor::MUPCertificates::caFiles();
    settings.timestampAuthority = monitor::timestampAuthority;
    return settings;
}

}  // namespace

AppShell::AppShell(ui::shell::SingleInstance& instance, QObject* parent)
    : QObject(parent),
      updater_(updates::configuredUpdateSource(), QCoreApplication::applicationVersion(),
               updates::desktopUpdaterPlatform()),
      prompt_(nullptr),
      signingPrompt_(nullptr),
      monitor_(platformAsking(prompt_)),
      panelModel_(monitor_, panelServices()),
      signing_(monitor_, signingPrompt_.asker(), signingSettings()),
      // The desktop's file manager opens the folder; no D-Bus is needed for it.
      signingModel_(signing_,
                    [](const QString& file) {
                        ui::desktop::showInFileManager(file, [](const QUrl& folder) { QDesktopServices::openUrl(folder); });
                    }),
      pinModel_(monitor_, &prompt_),
      settings_(ui::desktop::LaunchAtLogin(QCoreApplication::applicationFilePath()),
                monitor::pkcs11ModulePath(monitor::currentProgramDirectory())),
      reportSaver_(report::desktopReportPlatform()),
      window_(loadPanelWindow()),
      settingsWindow_(engine_, settings_, &pinModel_, &updater_),
      updateDialogue_(engine_, updater_),
      stateLog_(StateLog::fromEnvironment(panelModel_, face_, window_)) {
    // An empty popup_ is how showPanel and togglePanel know that there is no tray.
    if (ui::shell::TrayController::available()) popup_.emplace(window_);
    updater_.start();
    connect(&settingsWindow_, &ui::settings::SettingsWindowController::updateCheckRequested, &updateDialogue_,
            &ui::settings::UpdateDialogueController::checkNow);
    // Rebuilds the whole face from the monitor's current values, so it doesn't matter which of the
    // three signals arrives first.
    const auto updateFace = [this] {
        face_.setFace(monitor::CardFace::from(monitor_.certificates(), monitor_.photo(), monitor_.holder()));
    };
    connect(&monitor_, &monitor::CardMonitor::certificatesChanged, this, updateFace);
    connect(&monitor_, &monitor::CardMonitor::photoChanged, this, updateFace);
    connect(&monitor_, &monitor::CardMonitor::holderChanged, this, updateFace);
    // The signals report later changes only; this call fills the face with what the monitor holds
    // already.
    updateFace();
    wireTray();
    // The desktop's file chooser takes the focus, which hides the panel's popup: the panel comes back
    // for the signing's progress and outcome.
    connect(&signing_, &monitor::PDFSigning::stateChanged, this,
            [this, shown = monitor::PDFSigningState::Kind::idle]() mutable {
                using Kind = monitor::PDFSigningState::Kind;
                const auto kind = signing_.state().kind;
                // A state can change without changing its kind, as progress may; the panel is
                // brought up once per new kind, not at each step.
                if (kind == shown) return;
                shown = kind;
                // Asking for the PIN is recorded but leaves the panel alone, so the next kind
                // after it still counts as new and shows the panel.
                if (kind != Kind::idle && kind != Kind::askingPIN) showPanel();
            });
    connect(&instance, &ui::shell::SingleInstance::showRequested, this, [this] {
        showPanel();
        if (stateLog_) stateLog_->shown();
    });
    // Without a tray nothing else could open the panel.
    if (!popup_) showPanel();
}

// Members go in reverse order of declaration, so the engine and its QML are gone before the models
// they point to.
AppShell::~AppShell() = default;

// Runs from the initialiser list, when only the members declared before window_ exist; a new
// property must point to one of those. The properties have to be set before load(), which creates
// the root object with them.
QQuickWindow& AppShell::loadPanelWindow() {
    engine_.setInitialProperties({
        {QStringLiteral("shell"), QVariant::fromValue<QObject*>(this)},
        {QStringLiteral("panelModel"), QVariant::fromValue<QObject*>(&panelModel_)},
        {QStringLiteral("face"), QVariant::fromValue(&face_)},
        {QStringLiteral("pinModel"), QVariant::fromValue(&pinModel_)},
        {QStringLiteral("prompt"), QVariant::fromValue(&prompt_)},
        {QStringLiteral("updater"), QVariant::fromValue<QObject*>(&updater_)},
        {QStringLiteral("settings"), QVariant::fromValue(&settings_)},
        {QStringLiteral("signing"), QVariant::fromValue<QObject*>(&signingModel_)},
        {QStringLiteral("signingPrompt"), QVariant::fromValue(&signingPrompt_)},
    });
    ui::views::installViews(engine_);
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/Lumid/App/Main.qml")));
    // The list is empty when the QML failed to load, and the cast gives null when the root is not
    // a window; either way the exception ends start-up in main.
    auto* window = engine_.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    if (!window) throw std::runtime_error("the panel window could not be made");
    // The engine owns the window, so the reference is good only as long as engine_ lives.
    return *window;
}

void AppShell::wireTray() {
    const auto ready = [this] {
        tray_.setReady(monitor_.status().kind == monitor::CardMonitor::Status::Kind::ready);
    };
    connect(&monitor_, &monitor::CardMonitor::statusChanged, &tray_, ready);
    connect(&monitor_, &monitor::CardMonitor::tokenActiveChanged, &tray_,
            [this] { tray_.setTokenActive(monitor_.tokenActive()); });
    // Sets both tray states once by hand, since the connections above fire on changes only.
    ready();
    tray_.setTokenActive(monitor_.tokenActive());
    connect(&tray_, &ui::shell::TrayController::activated, this, &AppShell::togglePanel);
}

void AppShell::showPanel() {
    if (popup_) {
        popup_->show(tray_.popupPosition(window_.size()));
        return;
    }
    // show() alone does not bring a window that is already visible to the front, hence the other
    // two calls.
    window_.show();
    window_.raise();
    window_.requestActivate();
}

// Without a tray there is no hiding here: the window is only shown or raised.
void AppShell::togglePanel() {
    if (popup_) {
        popup_->toggle(tray_.popupPosition(window_.size()));
        return;
    }
    showPanel();
}

// Closing windows doesn't end the app, because main turns that off; this call does.
void AppShell::quit() {
    QCoreApplication::quit();
}

// Does nothing while the monitor has no holder; photo and certificates come from the same monitor
// at that moment.
void AppShell::saveReport() const {
    const auto& holder = monitor_.holder();
    if (!holder) return;
    reportSaver_.save(*holder, ui::views::photoImage(monitor_.photo()),
                      report::reportHolderName(monitor_.certificates()));
}

void AppShell::openSettings() {
    settingsWindow_.open();
}

void AppShell::checkForUpdates() {
    updateDialogue_.checkNow();
}

}  // namespace lumid::app
