import QtQuick
import QtQuick.Controls
import Lumid.Views

// The settings switch for showing the PIN tries left. Turning it on asks first: the card may count
// the question as a try.
Column {
    id: toggle

    property PinModel model
    property bool confirming: false

    spacing: 4
    onConfirmingChanged: if (confirming) confirmation.open()

    SystemPalette {
        id: system
    }

    Switch {
        id: control

        objectName: "pinTriesSwitch"
        text: "Prikaži preostale pokušaje PIN-a (eksperimentalno)"
        // The switch shows the setting; a click asks for a change instead of flipping it.
        checkable: false
        checked: toggle.model ? toggle.model.pinTriesCheck : false
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        onClicked: {
            if (checked)
                toggle.model.pinTriesCheck = false
            else
                toggle.confirming = true
        }
    }

    Text {
        width: Math.max(control.implicitWidth, 300)
        leftPadding: control.indicator ? control.indicator.width + control.spacing : 0
        text: "Kartica se pita bez slanja PIN-a. Još nije provereno da li to troši pokušaj."
        color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }

    Dialog {
        id: confirmation

        objectName: "pinTriesConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent.width - 24)
        modal: true
        title: "Uključiti proveru preostalih pokušaja?"
        closePolicy: Popup.CloseOnEscape
        onClosed: toggle.confirming = false

        Column {
            width: confirmation.availableWidth
            spacing: 12

            Label {
                width: parent.width
                text: "Uključi samo ako ubačena kartica sigurno ima sva 3 pokušaja PIN-a. Ako provera ipak troši pokušaj, kartica sa 1 preostalim pokušajem bi se blokirala."
                wrapMode: Text.Wrap
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                Button {
                    objectName: "pinTriesCancel"
                    text: "Otkaži"
                    focus: true
                    onClicked: confirmation.reject()
                }

                Button {
                    objectName: "pinTriesConfirm"
                    text: "Kartica ima sva 3 pokušaja — uključi"
                    onClicked: confirmation.accept()
                }
            }
        }

        onAccepted: toggle.model.pinTriesCheck = true
    }
}
