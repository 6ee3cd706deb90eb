import QtQuick
import Lumid.Views

// Two faces on one card, turned about the vertical centre line by `angle` degrees with perspective.
// The back is mirrored beforehand, so it reads correctly once the card has turned; each face shows
// only on its own half of the turn, so they swap when the card stands edge-on.
Item {
    id: flip

    property real angle: 0
    property real perspective: 0.35
    property Component front
    property Component back

    Item {
        id: stack

        anchors.fill: parent
        transform: Matrix4x4 {
            matrix: CardGeometry.flip(flip.angle, stack.width, stack.height, flip.perspective)
        }

        Loader {
            anchors.fill: parent
            sourceComponent: flip.front
            visible: flip.angle < 90
        }

        Loader {
            anchors.fill: parent
            sourceComponent: flip.back
            visible: flip.angle >= 90
            transform: Matrix4x4 {
                matrix: CardGeometry.flip(180, stack.width, stack.height, 1)
            }
        }
    }
}
