import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumid.Views

// The panel's PIN row: the self test's state with its button, the tries left, the PIN menu, and the
// warning when one try or none is left.
Item {
    id: row

    property PinModel model

    readonly property string testState: model ? model.selfTest : "idle"
    readonly property int tries: model ? model.pinTriesLeft : -1
    readonly property bool blocked: tries === 0
    readonly property string title: {
        switch (testState) {
        case "passed": return "PIN je ispravan"
        case "failed": return "Prijava neće raditi"
        case "running": return model.promptOpen ? "Unesi PIN u prozoru za PIN" : "Provera je u toku"
        case "cancelled": return "Provera prekinuta"
        default: return "PIN"
        }
    }
    readonly property string detail: {
        switch (testState) {
        case "passed": return "Na portalu izaberi sertifikat „" + model.selfTestText + "“."
        case "failed": return model.selfTestText
        case "running": return "Pravim probni potpis, istim putem kao browser."
        case "cancelled": return "PIN nije unet. Ništa nije potrošeno."
        default: return tries < 0 ? "Proveri pre prijave na portal" : ""
        }
    }

    signal changePIN
    signal openHelp

    implicitWidth: 340
    implicitHeight: stack.implicitHeight

    SystemPalette {
        id: system
    }

    Rectangle {
        width: parent.width
        height: 1
        color: StateColours.separator
    }

    Rectangle {
        y: parent.height - 1
        width: parent.width
        height: 1
        color: StateColours.separator
    }

    Column {
        id: stack

        width: parent.width
        topPadding: 10
        bottomPadding: 10
        spacing: 10

        RowLayout {
            width: parent.width
            spacing: 10

            SymbolIcon {
                objectName: "selfTestSymbol"
                Layout.preferredWidth: 20
                Layout.alignment: Qt.AlignVCenter
                name: row.testState === "passed" ? "checkmark.seal.fill" : row.testState === "failed" ? "xmark.octagon.fill" : "key.horizontal"
                color: row.testState === "passed" ? StateColours.green : row.testState === "failed" ? StateColours.red : StateColours.secondary
                size: 18
            }

            Column {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 3

                Text {
                    objectName: "selfTestTitle"
                    width: parent.width
                    text: row.title
                    textFormat: Text.PlainText
                    color: system.windowText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }

                Text {
                    objectName: "selfTestDetail"
                    width: parent.width
                    visible: text.length > 0
                    // The certificate's name and the failure's reason come from the card and the system.
                    text: row.detail
                    textFormat: Text.PlainText
                    color: row.testState === "failed" ? StateColours.red : StateColours.secondary
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }

                TriesDots {
                    objectName: "triesDots"
                    visible: row.testState === "idle" && row.tries >= 0
                    tries: Math.max(row.tries, 0)
                }
            }

            BusyIndicator {
                objectName: "selfTestBusy"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                visible: row.testState === "running"
                running: visible
                Accessible.name: "Provera je u toku"
            }

            Button {
                objectName: "selfTestButton"
                visible: row.testState !== "running" && !row.blocked
                text: row.testState === "passed" || row.testState === "failed" ? "Ponovo" : "Proveri"
                font.pixelSize: 12
                focusPolicy: Qt.StrongFocus
                ToolTip.text: "Probni potpis: traži PIN i proverava karticu istim putem kao browser"
                ToolTip.visible: hovered
                ToolTip.delay: 500
                Accessible.description: ToolTip.text
                onClicked: row.model.runSelfTest()
            }

            ToolButton {
                id: more

                objectName: "pinMenuButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                focusPolicy: Qt.StrongFocus
                flat: true
                ToolTip.text: "Još opcija za PIN"
                ToolTip.visible: hovered
                ToolTip.delay: 500
                Accessible.name: "Još opcija za PIN"
                onClicked: menu.open()
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "ellipsis"
                        color: StateColours.secondary
                        size: 16
                    }
                }

                Menu {
                    id: menu

                    objectName: "pinMenu"
                    x: more.width - width
                    y: more.height

                    MenuItem {
                        objectName: "changePINItem"
                        text: "Promeni PIN…"
                        visible: !row.blocked
                        height: visible ? implicitHeight : 0
                        onTriggered: row.changePIN()
                    }

                    MenuItem {
                        objectName: "forgottenPINItem"
                        text: "Zaboravljen ili blokiran PIN"
                        onTriggered: row.openHelp()
                    }
                }
            }
        }

        TriesWarning {
            objectName: "triesWarning"
            width: parent.width
            visible: row.tries === 0 || row.tries === 1
            tries: Math.max(row.tries, 0)
        }
    }
}
