import QtQuick
import QtQuick.Controls

// A value to paste elsewhere (a command, a path) in a monospaced, selectable line, with a button
// that copies it.
Rectangle {
    id: box

    property string value
    property string buttonText: "Kopiraj"
    property int maximumLines: 2
    signal copyRequested()

    implicitHeight: Math.max(valueText.implicitHeight, button.implicitHeight) + 20
    radius: 8
    color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.09)

    SystemPalette {
        id: system
    }

    TextEdit {
        id: valueText

        objectName: "copyValue"
        anchors.left: parent.left
        anchors.right: button.left
        anchors.margins: 10
        anchors.verticalCenter: parent.verticalCenter
        height: Math.min(implicitHeight, fontMetrics.lineSpacing * box.maximumLines)
        clip: true
        text: box.value
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: box.maximumLines > 1 ? TextEdit.WrapAnywhere : TextEdit.NoWrap
        color: system.windowText
        selectionColor: system.highlight
        selectedTextColor: system.highlightedText
        font.family: "monospace"
        font.pixelSize: 11
        Accessible.name: box.value
    }

    FontMetrics {
        id: fontMetrics

        font: valueText.font
    }

    Button {
        id: button

        objectName: "copyButton"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: box.buttonText
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        onClicked: box.copyRequested()
    }
}
