import QtQuick
import QtQuick.Controls
import Lumid.Views

// A plain button with a thin border, the panel's secondary action.
Button {
    id: button

    padding: 8
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 13

    SystemPalette {
        id: system
    }

    contentItem: Text {
        text: button.text
        font: button.font
        color: system.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitHeight: 30
        radius: 6
        color: button.down ? Qt.darker(system.button, 1.12) : button.hovered ? Qt.lighter(system.button, 1.04) : system.button
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? system.highlight : StateColours.separator
    }
}
