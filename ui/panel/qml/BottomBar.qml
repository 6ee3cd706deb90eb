import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumid.Views

// Help on the left, the gear menu with PDF signing, settings, updates, the version and quitting on the
// right.
RowLayout {
    id: bar

    // "Lumid " and the app's version.
    property string versionText
    // Why the card cannot sign a PDF now; empty when it can.
    property string signingUnavailableReason

    signal helpRequested
    signal signPDFRequested
    // The menu opens: what it shows may depend on the time.
    signal menuOpening
    signal settingsRequested
    signal updateCheckRequested
    signal quitRequested

    width: 312
    spacing: 14

    SystemPalette {
        id: system
    }

    LinkButton {
        objectName: "helpButton"
        text: "Pomoć"
        onClicked: bar.helpRequested()
    }

    Item {
        Layout.fillWidth: true
    }

    ToolButton {
        id: gear

        objectName: "gearButton"
        padding: 4
        focusPolicy: Qt.StrongFocus
        Accessible.name: "Još opcija"
        Accessible.role: Accessible.ButtonMenu
        onClicked: menu.open()

        // The symbol's own implicit size is its pixel size; the button takes its size in points.
        contentItem: Item {
            implicitWidth: 16
            implicitHeight: 16

            SymbolIcon {
                anchors.centerIn: parent
                name: "gearshape"
                color: gear.hovered || menu.visible ? system.windowText : StateColours.secondary
                size: 16
            }
        }

        background: Rectangle {
            implicitWidth: 24
            implicitHeight: 24
            radius: 5
            color: gear.down || menu.visible ? StateColours.separator : "transparent"
            border.width: gear.visualFocus ? 2 : 0
            border.color: system.highlight
        }

        Menu {
            id: menu

            objectName: "gearMenu"
            y: -height - 4
            x: gear.width - width
            onAboutToShow: bar.menuOpening()

            SignMenuItem {
                objectName: "signPDFItem"
                reason: bar.signingUnavailableReason
                onTriggered: bar.signPDFRequested()
            }

            MenuSeparator {
            }

            MenuItem {
                objectName: "settingsItem"
                text: "Podešavanja…"
                onTriggered: bar.settingsRequested()
            }

            MenuItem {
                objectName: "updateCheckItem"
                text: "Proveri ažuriranja…"
                onTriggered: bar.updateCheckRequested()
            }

            MenuSeparator {
            }

            MenuItem {
                objectName: "versionItem"
                text: bar.versionText
                enabled: false
            }

            MenuSeparator {
            }

            MenuItem {
                objectName: "quitItem"
                text: "Zatvori Lumid"
                onTriggered: bar.quitRequested()
            }
        }
    }
}
