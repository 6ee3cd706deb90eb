import QtQuick
import QtQuick.Controls
import Lumid.Views

// The gear menu's "Potpiši PDF…": while the card cannot sign it is off, and a line under it says why.
MenuItem {
    id: item

    // Why the card cannot sign; empty when it can.
    property string reason

    text: qsTr("Potpiši PDF…")
    enabled: reason.length === 0
    Accessible.name: text
    Accessible.description: reason

    // Wide enough for the reason to wrap in a few lines; the label alone sets the width otherwise.
    contentItem: Item {
        implicitWidth: Math.max(label.implicitWidth, item.enabled ? 0 : 230)
        implicitHeight: lines.implicitHeight

        Column {
            id: lines

            width: parent.width
            spacing: 2

            Text {
                id: label

                width: parent.width
                text: item.text
                font: item.font
                color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
                opacity: item.enabled ? 1 : 0.45
                elide: Text.ElideRight
            }

            Text {
                objectName: "signReason"
                width: parent.width
                visible: !item.enabled
                // The certificates' reason comes from the card.
                text: item.reason
                textFormat: Text.PlainText
                color: StateColours.secondary
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }
}
