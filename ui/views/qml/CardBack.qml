import QtQuick
import Lumid.Views
import QtQuick.Layouts

// The back: the holder's residence and birth data, label beside value; values can be selected.
CardSurface {
    id: back

    property var fields: []

    readonly property color ink: LumidPalette.paperMist

    GridLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        flow: GridLayout.TopToBottom
        rows: Math.max(1, back.fields.length)
        columnSpacing: 10
        rowSpacing: 4

        Repeater {
            model: back.fields

            Text {
                Layout.alignment: Qt.AlignRight | Qt.AlignBaseline
                text: modelData.label
                color: Qt.rgba(back.ink.r, back.ink.g, back.ink.b, 0.55)
                font.pixelSize: 10
                font.weight: Font.Medium
            }
        }

        Repeater {
            model: back.fields

            CardBackValue {
                Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                value: modelData.value
                color: back.ink
            }
        }
    }
}
