import QtQuick
import Lumid.Views

// The PIN tries left as three dots and a caption.
Row {
    id: dots

    property int tries: 3

    readonly property color tint: tries >= 2 ? StateColours.green : StateColours.orange
    readonly property color captionColor: tries <= 0 ? StateColours.red : tries === 1 ? StateColours.orange : StateColours.secondary

    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: tries > 0 ? "Preostalo pokušaja PIN-a: " + tries + " od 3" : "PIN je blokiran"

    SystemPalette {
        id: system
    }

    Repeater {
        model: 3

        Rectangle {
            required property int index

            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: index < dots.tries ? dots.tint : Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.18)
        }
    }

    Text {
        objectName: "triesCaption"
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 3
        text: dots.tries > 0 ? dots.tries + " od 3 pokušaja" : "PIN je blokiran"
        color: dots.captionColor
        font.pixelSize: 11
        Accessible.ignored: true
    }
}
