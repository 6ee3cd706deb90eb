import QtQuick
import Lumid.Views

// How to insert the card: the picture, and an arrow that keeps nudging towards the reader's slot.
Item {
    id: hint

    property url image
    property bool reduceMotion: false
    // 0 at rest, 1 moved towards the slot.
    property real nudge: 0

    Accessible.role: Accessible.Graphic
    Accessible.name: "Ubaci ličnu kartu u čitač, čipom napred"

    SystemPalette {
        id: system
    }

    Image {
        id: picture

        anchors.fill: parent
        source: hint.image
        sourceSize: Qt.size(width * 2, height * 2)
        fillMode: Image.PreserveAspectFit
        Accessible.ignored: true
    }

    SymbolIcon {
        name: "arrow.up.left"
        color: system.highlight
        size: 26
        rotation: 12
        x: (picture.width - picture.paintedWidth) / 2 + picture.paintedWidth * 0.5 - width / 2 - 5 * hint.nudge
        y: (picture.height - picture.paintedHeight) / 2 + picture.paintedHeight * 0.92 - height / 2 - 4 * hint.nudge
    }

    SequentialAnimation on nudge {
        running: !hint.reduceMotion
        loops: Animation.Infinite

        NumberAnimation {
            to: 1
            duration: 900
            easing.type: Easing.InOutQuad
        }

        NumberAnimation {
            to: 0
            duration: 900
            easing.type: Easing.InOutQuad
        }
    }
}
