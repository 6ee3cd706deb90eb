import QtQuick
import Lumid.Views

// The whole panel: the main page, or the help or PIN change page that the app supplies. Escape on the
// help page goes back to the main page.
FocusScope {
    id: panel

    // A lumid::ui::panel::PanelModel; its `page` decides what is shown.
    property QtObject model
    property CardFaceModel face: null
    property string availableVersion
    property Component selfTestRow: null
    property Component credits: null
    // A lumid::ui::panel::SigningModel; null: no PDF signing.
    property QtObject signing: null
    // The other pages; each goes back through the model's showPage("main").
    property Component helpPage: null
    property Component changePINPage: null

    readonly property string page: model ? model.page : "main"
    readonly property Item mainPage: main

    signal installRequested
    signal saveRequested
    signal settingsRequested
    signal updateCheckRequested
    signal quitRequested

    width: 336
    implicitHeight: page === "main" ? main.implicitHeight : other.implicitHeight
    Keys.onEscapePressed: event => {
        event.accepted = panel.page === "help"
        if (event.accepted)
            panel.model.showPage("main")
    }

    MainPanel {
        id: main

        objectName: "mainPage"
        visible: panel.page === "main"
        focus: visible
        model: panel.model
        face: panel.face
        availableVersion: panel.availableVersion
        selfTestRow: panel.selfTestRow
        credits: panel.credits
        signing: panel.signing
        onInstallRequested: panel.installRequested()
        onSaveRequested: panel.saveRequested()
        onSettingsRequested: panel.settingsRequested()
        onUpdateCheckRequested: panel.updateCheckRequested()
        onQuitRequested: panel.quitRequested()
    }

    Loader {
        id: other

        objectName: "otherPage"
        width: parent.width
        active: panel.page !== "main"
        focus: active
        sourceComponent: panel.page === "help" ? panel.helpPage : panel.page === "changePIN" ? panel.changePINPage : null
    }
}
