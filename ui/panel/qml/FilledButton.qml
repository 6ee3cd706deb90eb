import QtQuick
import QtQuick.Controls
import Lumid.Views

// A prominent button filled with the app's blue, white label; lighter while hovered, darker while pressed.
Button {
    id: button

    property bool compact: false

    padding: compact ? 5 : 8
    leftPadding: compact ? 12 : 14
    rightPadding: compact ? 12 : 14
    font.pixelSize: compact ? 12 : 13
    font.weight: Font.Medium

    contentItem: Text {
        text: button.text
        font: button.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: button.compact ? 24 : 30
        radius: 6
        color: button.down ? Qt.darker(LumidPalette.steelBlue, 1.2) : button.hovered ? Qt.lighter(LumidPalette.steelBlue, 1.1) : LumidPalette.steelBlue
        border.width: button.visualFocus ? 2 : 0
        border.color: Qt.lighter(LumidPalette.steelBlue, 1.6)
    }
}
