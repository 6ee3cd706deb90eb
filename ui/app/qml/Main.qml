import QtQuick
import QtQuick.Window
import Lumid.Panel
import Lumid.Settings
import Lumid.Views

// The panel's window: the panel over the app's models, and the PIN windows the self test and PDF
// signing open.
Window {
    id: window

    // lumid::app::AppShell: quit, report, settings, the update dialogue.
    required property QtObject shell
    required property QtObject panelModel
    required property CardFaceModel face
    required property PinModel pinModel
    required property PinPrompt prompt
    // lumid::updates::Updater
    required property QtObject updater
    required property SettingsModel settings
    // lumid::ui::panel::SigningModel, and the PIN prompt of its signings.
    required property QtObject signing
    required property PinPrompt signingPrompt

    title: "Lumid"
    width: panel.width
    height: panel.implicitHeight
    color: system.window

    SystemPalette {
        id: system
    }

    Panel {
        id: panel

        focus: true
        model: window.panelModel
        face: window.face
        availableVersion: window.updater.availableVersion
        signing: window.signing
        selfTestRow: SelfTestRow {
            model: window.pinModel
            onChangePIN: panel.model.showPage("changePIN")
            onOpenHelp: panel.model.showPage("help")
        }
        credits: Credits {
            authorLine: window.settings.creditsAuthorLine
            projectsLine: window.settings.creditsProjectsLine
        }
        helpPage: HelpView {
            settings: window.settings
            onDone: panel.model.showPage("main")
        }
        changePINPage: ChangePINView {
            model: window.pinModel
            onDone: panel.model.showPage("main")
        }
        // The notice's "Ažuriraj" shows the new version's notes in the update dialogue before installing.
        onInstallRequested: window.shell.checkForUpdates()
        onUpdateCheckRequested: window.shell.checkForUpdates()
        onSaveRequested: window.shell.saveReport()
        onSettingsRequested: window.shell.openSettings()
        onQuitRequested: window.shell.quit()
    }

    PinWindow {
        prompt: window.prompt
    }

    PinWindow {
        objectName: "signingPinWindow"
        prompt: window.signingPrompt
        message: qsTr("Unesi PIN lične karte za potpis dokumenta. Posle 3 pogrešna pokušaja PIN se blokira.")
    }
}
