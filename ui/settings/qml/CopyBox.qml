import QtQuick
import QtQuick.Controls

// A value to paste elsewhere (a command, a path) in a monospaced, selectable line, with a button
// that copies it.
Rectangle {
    id: box

    property string value
    property string buttonText: "Kopiraj"
    // Longer values are shortened in the middle, where a path is least telling.
    property int maximumLines: 2
    // The space around the value and the button.
    property int inset: 10
    signal copyRequested()

    implicitHeight: Math.max(valueText.implicitHeight, button.implicitHeight) + 2 * inset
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
        anchors.leftMargin: box.inset
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: Math.min(implicitHeight, fontMetrics.lineSpacing * box.maximumLines)
        clip: true
        text: shortened.elidedText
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

    TextMetrics {
        id: shortened

        font: valueText.font
        text: box.value
        elide: Text.ElideMiddle
        // Wrapping anywhere loses at most a character's width at the end of each line.
        elideWidth: (valueText.width - fontMetrics.maximumCharacterWidth) * box.maximumLines
    }

    FontMetrics {
        id: fontMetrics

        font: valueText.font
    }

    Button {
        id: button

        objectName: "copyButton"
        anchors.right: parent.right
        anchors.rightMargin: box.inset
        anchors.verticalCenter: parent.verticalCenter
        text: box.buttonText
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        onClicked: box.copyRequested()
    }
}
