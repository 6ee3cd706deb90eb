import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumid.Views

// The notice of a PDF signing: waiting for the PIN, the bar while signing, the signed copy's name with
// the button that shows it in its folder, or why nothing was signed; closed by its ×.
Rectangle {
    id: notice

    property string title
    property string detail
    property string symbol
    property color colour
    property bool showsProgress: false
    // 0 to 1; below 0 while not known.
    property real progress: -1
    property bool canReveal: false
    property bool closable: false

    signal revealRequested
    signal dismissRequested

    implicitWidth: 312
    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: StateColours.separator
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    SystemPalette {
        id: system
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            SymbolIcon {
                objectName: "signingSymbol"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                Layout.preferredWidth: size
                Layout.preferredHeight: size
                name: notice.symbol
                color: notice.colour
                size: 18
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    objectName: "signingTitle"
                    Layout.fillWidth: true
                    text: notice.title
                    textFormat: Text.PlainText
                    color: system.windowText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "signingDetail"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    // File names and the failure's reason come from the user's files, the card and the system.
                    text: notice.detail
                    textFormat: Text.PlainText
                    color: StateColours.secondary
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }

            ToolButton {
                objectName: "signingClose"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                visible: notice.closable
                padding: 0
                flat: true
                focusPolicy: Qt.StrongFocus
                text: "×"
                font.pixelSize: 16
                Accessible.name: qsTr("Zatvori obaveštenje")
                onClicked: notice.dismissRequested()
            }
        }

        ProgressBar {
            objectName: "signingProgress"
            Layout.fillWidth: true
            visible: notice.showsProgress
            indeterminate: notice.progress < 0
            value: Math.max(notice.progress, 0)
            Accessible.name: qsTr("Napredak potpisivanja")
        }

        BorderedButton {
            objectName: "revealButton"
            Layout.alignment: Qt.AlignRight
            visible: notice.canReveal
            text: qsTr("Prikaži u fascikli")
            Accessible.name: text
            onClicked: notice.revealRequested()
        }
    }
}
