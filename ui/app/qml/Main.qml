import QtQuick
import QtQuick.Window
import Lumid.Panel
import Lumid.Settings
import Lumid.Views

// The panel's window: the panel over the app's models, and the PIN window the self test opens.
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
}
