import QtQuick
import Lumid.Views

// The 312 × 197 slot at the top of the panel: the card when a face is present, else the insert hint
// when asked for and its picture loads, else the empty outline with the status symbol and title.
Item {
    id: visual

    property CardFaceModel face: null
    property string emptyMessage
    property string emptySymbol
    property bool insertHint: false
    property bool canSavePDF: false
    property bool reduceMotion: Motion.reduceMotion
    property bool actionsAlwaysVisible: false
    property bool showsBack: false
    property url insertPicture: Qt.resolvedUrl("images/InsertCard.svg")

    readonly property string shown: face !== null && face.present ? "card" : insertHint && picture.status === Image.Ready ? "hint" : "empty"
    readonly property Item content: slot.item
    readonly property bool settled: !appear.running

    signal savePDF

    width: 312
    height: 197
    onShownChanged: appear.animateFrom(0)

    // Loaded once; the hint is offered only when it loads.
    Image {
        id: picture

        visible: false
        source: visual.insertPicture
    }

    SpringValue {
        id: appear

        target: 1
        response: 0.55
        dampingFraction: 0.78
        reduceMotion: visual.reduceMotion
        reducedDuration: 200
    }

    Loader {
        id: slot

        anchors.centerIn: parent
        width: 312
        height: 197
        opacity: Math.max(0, Math.min(1, appear.value))
        sourceComponent: visual.shown === "card" ? presentCard : visual.shown === "hint" ? insertCardHint : emptySlot
        transform: Translate {
            // The card slides in from the top edge; the other contents only fade.
            y: visual.shown === "card" && !visual.reduceMotion ? (appear.value - 1) * visual.height : 0
        }
    }

    Component {
        id: presentCard

        PresentCard {
            face: visual.face
            canSavePDF: visual.canSavePDF
            reduceMotion: visual.reduceMotion
            actionsAlwaysVisible: visual.actionsAlwaysVisible
            showsBack: visual.showsBack
            onSavePDF: visual.savePDF()
        }
    }

    Component {
        id: insertCardHint

        InsertCardHint {
            image: visual.insertPicture
            reduceMotion: visual.reduceMotion
        }
    }

    Component {
        id: emptySlot

        EmptySlot {
            message: visual.emptyMessage
            symbol: visual.emptySymbol
        }
    }
}
