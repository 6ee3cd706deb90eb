import QtQuick
import Lumid.Views
import QtQuick.Window

// A symbol by name from the symbol table, drawn in one colour.
Image {
    id: icon

    property string name
    property color color: "black"
    property real size: 16

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name.length > 0 ? "image://symbol/" + name + "/" + String(color).substring(1) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
