import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Lumid.Views

// The panel's PIN change page: the current PIN, the new one twice, and the outcome of the last try.
Item {
    id: page

    property PinModel model
    // The outcome of the last attempt; empty before the first.
    property string message

    readonly property bool canSubmit: model !== null && model.canSubmit(oldField.text, newField.text, confirmField.text) && !model.changingPIN
    // Shown to the user: the panel keeps the page while it shows another one or is closed itself.
    readonly property bool shown: visible && Window.visibility !== Window.Hidden

    signal done

    implicitWidth: 360
    implicitHeight: content.implicitHeight + 40

    function submit() {
        if (!canSubmit)
            return
        model.changePIN(oldField.text, newField.text)
        // The PINs leave the fields as soon as they are handed over; each attempt is typed anew.
        clearFields()
    }

    function clearFields() {
        oldField.clear()
        newField.clear()
        confirmField.clear()
    }

    onShownChanged: if (!shown) clearFields()

    SystemPalette {
        id: system
    }

    Connections {
        target: page.model

        function onPinChangeFinished(succeeded, message) {
            page.message = message
        }
    }

    ColumnLayout {
        id: content

        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        ColumnLayout {
            spacing: 4

            Label {
                text: "Promena PIN-a"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }

            Label {
                Layout.fillWidth: true
                text: "Pogrešan trenutni PIN troši jedan od 3 pokušaja."
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 10
            rowSpacing: 8

            Label {
                text: "Trenutni PIN"
            }

            TextField {
                id: oldField

                objectName: "oldPIN"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: "Trenutni PIN"
                focus: true
                KeyNavigation.tab: newField
                onAccepted: page.submit()
            }

            Label {
                text: "Novi PIN"
            }

            TextField {
                id: newField

                objectName: "newPIN"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                placeholderText: "4–8 cifara"
                Accessible.name: "Novi PIN"
                KeyNavigation.tab: confirmField
                onAccepted: page.submit()
            }

            Label {
                text: "Ponovi novi PIN"
            }

            TextField {
                id: confirmField

                objectName: "confirmPIN"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: "Ponovi novi PIN"
                KeyNavigation.tab: backButton
                onAccepted: page.submit()
            }
        }

        Label {
            objectName: "pinChangeMessage"
            Layout.fillWidth: true
            visible: page.message.length > 0
            // The failure's description may carry the system's own text.
            text: page.message
            textFormat: Text.PlainText
            color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            Button {
                id: backButton

                objectName: "pinChangeBack"
                text: "Nazad"
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                KeyNavigation.tab: submitButton
                onClicked: page.done()
            }

            Button {
                id: submitButton

                objectName: "pinChangeSubmit"
                text: "Promeni PIN"
                highlighted: true
                enabled: page.canSubmit
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                KeyNavigation.tab: oldField
                onClicked: page.submit()
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: page.visible
        onActivated: page.done()
    }
}
