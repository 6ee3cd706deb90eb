import QtQuick
import Lumid.Views

// The card's body: shadow, gradient, art or guilloche, outline; the content inset 18 points.
Item {
    id: surface

    property alias art: painting.art
    default property alias content: inset.data

    width: 312
    height: 197

    SoftShadow {
        x: -blur
        y: 7 - blur
        width: parent.width + 2 * blur
        height: parent.height + 2 * blur
        blur: 12
        cornerRadius: 14
        color: Qt.rgba(LumidPalette.navyInk.r, LumidPalette.navyInk.g, LumidPalette.navyInk.b, 0.3)
    }

    CardSurfacePainting {
        id: painting

        anchors.fill: parent
        cornerRadius: 14
        Accessible.ignored: true
    }

    Item {
        id: inset

        anchors.fill: parent
        anchors.margins: 18
    }
}
