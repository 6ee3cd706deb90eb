import QtQuick
import Lumid.Views

// The holder's photo in its rounded frame.
Item {
    property alias image: photo.image

    width: 64
    height: 82
    Accessible.ignored: true

    SoftShadow {
        x: -blur
        y: 2 - blur
        width: parent.width + 2 * blur
        height: parent.height + 2 * blur
        blur: 4
        cornerRadius: 7
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    RoundedImage {
        id: photo

        anchors.fill: parent
        cornerRadius: 7
        borderColor: Qt.rgba(LumidPalette.paperMist.r, LumidPalette.paperMist.g, LumidPalette.paperMist.b, 0.35)
    }
}
