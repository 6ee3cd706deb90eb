import QtQuick
import Lumid.Views
import QtQuick.Controls

// A small dark glass capsule with a white symbol and an optional title.
AbstractButton {
    id: button

    property string symbol
    property int symbolWeight: Font.Medium
    property string title
    property string toolTip
    property string accessibleName

    implicitHeight: 28
    implicitWidth: title.length > 0 ? label.implicitWidth + 20 : 28
    hoverEnabled: true
    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    ToolTip.text: toolTip
    ToolTip.visible: hovered && toolTip.length > 0
    ToolTip.delay: 500

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(0, 0, 0, button.pressed ? 0.65 : 0.45)
        border.color: button.visualFocus ? "white" : Qt.rgba(1, 1, 1, 0.25)
        border.width: button.visualFocus ? 2 : 1
    }

    contentItem: Item {
        Row {
            id: label

            anchors.centerIn: parent
            spacing: 4

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.symbol
                color: "white"
                size: 13
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.title.length > 0
                text: button.title
                color: "white"
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }
}
