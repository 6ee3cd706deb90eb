import QtQuick
import Lumid.Views
import QtQuick.Controls

// The card when a face is present. With holder data it turns over on a click or from its button,
// otherwise it is the front alone.
Item {
    id: card

    required property CardFaceModel face
    property bool canSavePDF: false
    property bool reduceMotion: Motion.reduceMotion
    property bool actionsAlwaysVisible: false
    property bool showsBack: false
    property bool flipped: false

    readonly property bool flippable: face.hasHolder
    readonly property bool hovering: hover.hovered
    // Keyboard users reach the turn with Tab and Space; the buttons show while the card or one of
    // them has the focus, as they do under the pointer.
    readonly property bool focused: activeFocus || pdfButton.activeFocus || flipButton.activeFocus
    readonly property real angle: turn.value
    readonly property bool moving: turn.running
    readonly property string holderName: face.holderName
    readonly property string accessibleName: flippable && flipped ? "Poleđina lične karte" : "Lična karta: " + holderName

    signal savePDF

    function flip() {
        if (flippable)
            flipped = !flipped;
    }

    width: 312
    height: 197
    objectName: "presentCard"
    // One element for screen readers; "Okreni karticu" is its press action (Qt Quick offers no
    // actions with names of their own) and is said as its description.
    Accessible.role: card.flippable ? Accessible.Button : Accessible.Graphic
    Accessible.name: card.accessibleName
    Accessible.description: card.flippable ? "Okreni karticu" : ""
    Accessible.onPressAction: card.flip()
    activeFocusOnTab: flippable
    Keys.onSpacePressed: flip()
    Keys.onReturnPressed: flip()
    Keys.onEnterPressed: flip()
    // Another card starts on its front, at once.
    onHolderNameChanged: {
        flipped = false;
        turn.jumpTo(0);
    }
    Component.onCompleted: {
        if (showsBack && flippable) {
            flipped = true;
            turn.jumpTo(180);
        }
    }

    SpringValue {
        id: turn

        objectName: "turn"
        target: card.flipped ? 180 : 0
        response: 0.6
        dampingFraction: 0.82
        reduceMotion: card.reduceMotion
    }

    HoverHandler {
        id: hover

        enabled: card.flippable
    }

    FlipCard {
        anchors.fill: parent
        angle: card.angle
        front: Component {
            CardFront {
                face: card.face
            }
        }
        back: Component {
            CardBack {
                fields: card.face.backFields
            }
        }
    }

    SystemPalette {
        id: system
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: 17
        color: "transparent"
        border.color: system.highlight
        border.width: 2
        visible: card.activeFocus
    }

    MouseArea {
        id: clickArea

        objectName: "cardArea"
        anchors.fill: parent
        enabled: card.flippable
        cursorShape: Qt.PointingHandCursor
        // Values on the back stay selectable: their text edits sit above and take their own presses.
        z: -1
        onClicked: card.flip()
        // A quick second click turns the card back, as a click does.
        onDoubleClicked: card.flip()
        ToolTip.text: card.flipped ? "Klikni za prednju stranu" : "Klikni da okreneš karticu"
        ToolTip.visible: card.flippable && card.hovering && !actions.hovered
        ToolTip.delay: 700
    }

    Row {
        id: actions

        readonly property bool hovered: pdfButton.hovered || flipButton.hovered

        objectName: "actions"
        spacing: 6
        x: card.flipped ? card.width - 10 - width : 62
        y: card.flipped ? card.height - 10 - height : 18
        opacity: card.flippable && (card.hovering || card.focused || card.actionsAlwaysVisible) ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutQuad
            }
        }

        CardGlassButton {
            id: pdfButton

            objectName: "pdfButton"
            visible: card.canSavePDF && !card.flipped
            symbol: "arrow.down.to.line"
            title: "PDF"
            toolTip: "Sačuvaj skeniranu ličnu kartu (PDF)"
            accessibleName: "Sačuvaj skeniranu ličnu kartu kao PDF"
            onClicked: card.savePDF()
        }

        CardGlassButton {
            id: flipButton

            objectName: "flipButton"
            symbol: "arrow.trianglehead.2.clockwise.rotate.90"
            toolTip: card.flipped ? "Prednja strana" : "Okreni karticu"
            accessibleName: card.flipped ? "Prednja strana kartice" : "Okreni karticu"
            onClicked: card.flip()
            onDoubleClicked: card.flip()
        }
    }
}
