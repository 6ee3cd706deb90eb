import QtQuick
import Lumid.Views

// One value on the back: at most two lines, shrinking to 75 % before it is cut; selectable.
TextEdit {
    id: edit

    property string value

    readonly property var fitted: TextFit.fit(value, baseFont.font, width, 2, 0.75)

    objectName: "backValue"
    text: fitted.text
    // Values come from the card: shown as they are, never as markup.
    textFormat: TextEdit.PlainText
    font.pixelSize: fitted.pixelSize
    font.weight: Font.Medium
    wrapMode: TextEdit.Wrap
    readOnly: true
    selectByMouse: true
    selectionColor: Qt.rgba(1, 1, 1, 0.3)
    selectedTextColor: color
    Accessible.role: Accessible.StaticText
    Accessible.name: value

    FontMetrics {
        id: baseFont

        font.pixelSize: 12
        font.weight: Font.Medium
    }
}
