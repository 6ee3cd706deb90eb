import QtQuick
import Lumid.Settings
import QtQuick.Controls
import Lumid.Views

// The settings window: starting at login, the PIN tries switch, the module's path for other signing
// programs and the credits. One per process (SettingsWindowController), hidden when closed.
Window {
    id: window

    required property SettingsModel settings
    property PinModel pinModel
    // The app's update checker (lumid::updates::Updater); without it the updates section is left out.
    property QtObject updater
    // The module path's button says "Kopirano" for a moment after a copy.
    property bool copied: false

    // "Proveri sada": the update dialogue runs the check and shows its course.
    signal updateCheckRequested

    objectName: "settingsWindow"
    title: "Podešavanja"
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 480
    height: form.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: system.window

    SystemPalette {
        id: system
    }

    // "provereno pre ..." ages while the window stays open.
    Timer {
        objectName: "statusClock"
        interval: 60000
        repeat: true
        running: window.visible
        onTriggered: window.settings.tick()
    }

    Timer {
        id: copiedReset

        interval: 2000
        onTriggered: window.copied = false
    }

    Column {
        id: form

        width: window.width
        padding: 20
        spacing: 18

        SettingsSection {
            width: parent.width - 40
            title: "Opšte"

            Switch {
                id: launchSwitch

                objectName: "launchAtLoginSwitch"
                text: "Pokreni Lumid pri prijavi na sistem"
                // The switch shows the entry as it is; a click asks for the change, which may fail.
                checkable: false
                checked: window.settings.launchAtLogin
                focus: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: window.settings.launchAtLogin = !checked
            }

            Text {
                objectName: "launchError"
                visible: text.length > 0
                width: parent.width - 24
                text: window.settings.errorText
                color: "#d70015"
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }

        SettingsSection {
            objectName: "updatesSection"
            visible: window.updater !== null
            width: parent.width - 40
            title: "Ažuriranja"

            Item {
                width: parent.width - 24
                height: checkNow.implicitHeight

                Text {
                    objectName: "updateStatus"
                    anchors.left: parent.left
                    anchors.right: checkNow.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: window.updater ? window.settings.updateStatus(window.updater.currentVersion, window.updater.lastCheck, window.settings.now) : ""
                    textFormat: Text.PlainText
                    color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.65)
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }

                Button {
                    id: checkNow

                    objectName: "checkNowButton"
                    anchors.right: parent.right
                    text: "Proveri sada"
                    horizontalPadding: 14
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: text
                    onClicked: window.updateCheckRequested()
                }
            }
        }

        SettingsSection {
            width: parent.width - 40
            title: "Kartica"

            PinTriesToggle {
                objectName: "pinTries"
                model: window.pinModel
                enabled: window.pinModel !== null
            }
        }

        SettingsSection {
            objectName: "moduleSection"
            visible: window.settings.modulePath.length > 0
            width: parent.width - 40
            title: "Adobe Acrobat i APR (NexU)"

            Text {
                width: parent.width - 24
                text: "Ovim programima zadaj PKCS#11 modul:"
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.65)
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }

            CopyBox {
                objectName: "modulePath"
                width: parent.width - 24
                color: "transparent"
                maximumLines: 1
                inset: 0
                value: window.settings.modulePath
                buttonText: window.copied ? "Kopirano" : "Kopiraj"
                onCopyRequested: {
                    window.settings.copy(value)
                    window.copied = true
                    copiedReset.restart()
                }
            }
        }

        SettingsSection {
            width: parent.width - 40
            title: "O Lumid"

            Credits {
                width: parent.width - 24
                authorLine: window.settings.creditsAuthorLine
                projectsLine: window.settings.creditsProjectsLine
            }
        }
    }
}
