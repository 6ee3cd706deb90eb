import QtQuick
import QtQuick.Controls
import Lumid.Views

// A button drawn as a link: the app's blue text, underlined while hovered.
AbstractButton {
    id: link

    font.pixelSize: 12
    padding: 2
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Link
    Accessible.name: text

    SystemPalette {
        id: system
    }

    contentItem: Text {
        text: link.text
        font.pixelSize: link.font.pixelSize
        font.underline: link.hovered || link.visualFocus
        color: StateColours.dark ? Qt.lighter(LumidPalette.steelBlue, 1.6) : LumidPalette.steelBlue
    }
}
