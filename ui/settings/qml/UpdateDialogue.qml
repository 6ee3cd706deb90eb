import QtQuick
import QtQuick.Controls
import Lumid.Settings
import Lumid.Views

// The update dialogue: the course of a check the user asked for, the release notes of a newer version,
// the download and the hand-over to the system's installer, or why it failed. One per process
// (UpdateDialogueController), hidden when closed; closing it stops a check or a download under way.
// Everything the feed says is shown as plain text.
Window {
    id: window

    required property Updater updater
    readonly property int phase: updater.dialogueState
    readonly property bool busy: phase === Updater.Checking || phase === Updater.Downloading

    objectName: "updateDialogue"
    title: qsTr("Ažuriranje Lumida")
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 440
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: system.window

    onClosing: window.updater.cancel()

    SystemPalette {
        id: system
    }

    Column {
        id: content

        width: window.width
        padding: 20
        spacing: 16

        Row {
            width: parent.width - 40
            spacing: 14

            // A failure looks like one, and "up to date" like the good news it is.
            SymbolIcon {
                objectName: "updateSymbol"
                name: window.phase === Updater.Failed ? "exclamationmark.triangle.fill"
                    : window.phase === Updater.UpToDate ? "checkmark.circle.fill" : "arrow.down.circle.fill"
                color: window.phase === Updater.Failed ? StateColours.orange
                    : window.phase === Updater.UpToDate ? StateColours.green : LumidPalette.steelBlue
                size: 36
            }

            Column {
                width: parent.width - 50
                spacing: 6

                Text {
                    text: qsTr("Ažuriranje Lumida")
                    color: system.windowText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }

                Text {
                    objectName: "updateText"
                    width: parent.width
                    text: window.updater.dialogueText
                    textFormat: Text.PlainText
                    color: system.windowText
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
        }

        ProgressBar {
            objectName: "checkingIndicator"
            visible: window.phase === Updater.Checking
            width: parent.width - 40
            indeterminate: true
        }

        ProgressBar {
            objectName: "downloadProgress"
            visible: window.phase === Updater.Downloading
            width: parent.width - 40
            value: window.updater.downloadProgress
        }

        Column {
            visible: window.phase === Updater.UpdateFound && window.updater.releaseNotes.length > 0
            width: parent.width - 40
            spacing: 6

            Text {
                text: qsTr("Šta je novo")
                color: system.windowText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }

            Rectangle {
                width: parent.width
                height: Math.min(notes.implicitHeight, 160) + 16
                radius: 8
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.06)

                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 8
                    contentWidth: availableWidth
                    clip: true

                    Text {
                        id: notes

                        objectName: "releaseNotes"
                        width: parent.width
                        text: window.updater.releaseNotes
                        textFormat: Text.PlainText
                        color: system.windowText
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 20
            spacing: 8

            Button {
                objectName: "laterButton"
                visible: window.phase === Updater.UpdateFound
                text: qsTr("Kasnije")
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: window.close()
            }

            Button {
                objectName: "installButton"
                visible: window.phase === Updater.UpdateFound
                text: qsTr("Ažuriraj")
                highlighted: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: window.updater.installUpdate()
            }

            // A stopped download shows the update again; a stopped check has nothing to show.
            Button {
                objectName: "cancelButton"
                visible: window.busy
                text: qsTr("Otkaži")
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: window.phase === Updater.Downloading ? window.updater.cancel() : window.close()
            }

            Button {
                objectName: "closeButton"
                visible: !window.busy && window.phase !== Updater.UpdateFound
                text: qsTr("Zatvori")
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: window.close()
            }
        }
    }
}
