import QtQuick
import Lumid.Views

// The card's outline, dashed, with the status symbol and title in it.
Item {
    id: slot

    property string message
    property string symbol

    readonly property color secondary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
    readonly property color tertiary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.3)

    Accessible.role: Accessible.StaticText
    Accessible.name: message

    SystemPalette {
        id: system
    }

    DashedOutline {
        anchors.fill: parent
        color: slot.tertiary
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 8

        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: slot.symbol
            color: slot.secondary
            size: 30
        }

        Text {
            width: parent.width
            text: slot.message
            textFormat: Text.PlainText
            color: slot.secondary
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
