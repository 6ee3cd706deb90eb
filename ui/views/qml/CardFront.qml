import QtQuick
import Lumid.Views

// The front: chip, portrait, the holder's name and the bottom row with the number and validity.
CardSurface {
    id: front

    required property CardFaceModel face

    readonly property color ink: LumidPalette.paperMist
    readonly property color softInk: Qt.rgba(ink.r, ink.g, ink.b, 0.7)

    art: face.art

    Chip {
        width: 36
        height: 28
    }

    Portrait {
        anchors.right: parent.right
        visible: front.face.hasPhoto
        image: front.face.photo
    }

    Text {
        id: name

        objectName: "holderName"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomRow.top
        anchors.bottomMargin: 4
        text: front.face.holderName
        textFormat: Text.PlainText
        color: front.ink
        font.family: "serif"
        font.pixelSize: 19
        font.weight: Font.DemiBold
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.floor(19 * 0.6)
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    Item {
        id: bottomRow

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: documentNumber.implicitHeight

        Text {
            id: documentNumber

            objectName: "documentNumber"
            // A number too long for its side is cut rather than run into the validity.
            width: Math.min(implicitWidth, Math.max(0, parent.width - validity.implicitWidth - 8))
            elide: Text.ElideRight
            text: front.face.documentNumber
            textFormat: Text.PlainText
            color: front.softInk
            font.pixelSize: 11
            font.weight: Font.Medium
        }

        Text {
            id: validity

            anchors.right: parent.right
            anchors.baseline: documentNumber.baseline
            text: front.face.validUntilText.length > 0 ? "Važi do " + front.face.validUntilText : ""
            textFormat: Text.PlainText
            color: front.softInk
            font.pixelSize: 11
            font.weight: Font.Medium
        }
    }
}
