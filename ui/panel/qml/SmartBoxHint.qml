import QtQuick
import Lumid.Views

// Why the tax portal's card login is not available; nothing when it is.
Text {
    objectName: "smartBoxHint"
    width: 312
    visible: text.length > 0
    // The reason is the system's own text.
    textFormat: Text.PlainText
    color: StateColours.orange
    font.pixelSize: 11
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
}
