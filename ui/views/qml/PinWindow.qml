import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Lumid.Views

// The app's PIN window: opens while the self test (or a PDF signing) waits for the PIN, and hands the
// PIN over to it.
Window {
    id: window

    property PinPrompt prompt
    // What the PIN is for.
    property string message: "Unesi PIN lične karte za probni potpis. Posle 3 pogrešna pokušaja PIN se blokira."

    readonly property bool acceptable: field.acceptableInput

    title: "PIN lične karte"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 340
    height: content.implicitHeight + 32
    minimumWidth: 300
    color: system.window
    visible: prompt ? prompt.open : false

    onVisibleChanged: {
        field.clear()
        if (visible)
            field.forceActiveFocus()
    }
    // Closing the window is cancelling.
    onClosing: if (prompt) prompt.cancel()

    SystemPalette {
        id: system
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            spacing: 10

            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                name: "key.horizontal"
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
                size: 22
            }

            Label {
                Layout.fillWidth: true
                objectName: "pinMessage"
                text: window.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }

        TextField {
            id: field

            objectName: "pinField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            maximumLength: 8
            validator: RegularExpressionValidator {
                regularExpression: /[0-9]{4,8}/
            }
            placeholderText: "4–8 cifara"
            Accessible.name: "PIN"
            KeyNavigation.tab: cancelButton
            // The PIN leaves the field as soon as it is handed over.
            onAccepted: window.submit()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            Button {
                id: cancelButton

                objectName: "pinCancel"
                text: "Otkaži"
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                KeyNavigation.tab: okButton
                onClicked: window.prompt.cancel()
            }

            Button {
                id: okButton

                objectName: "pinOK"
                text: "U redu"
                highlighted: true
                enabled: window.acceptable
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                KeyNavigation.tab: field
                onClicked: window.submit()
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: window.prompt.cancel()
    }

    function submit() {
        if (acceptable)
            prompt.enter(field.text)
        field.clear()
    }
}
