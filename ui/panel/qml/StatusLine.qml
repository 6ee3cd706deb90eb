import QtQuick
import Lumid.Views

// What the app waits for or what went wrong: the symbol and the title, then the detail when asked for.
Column {
    id: line

    property string title
    property string detail
    property string symbol
    property color colour
    property bool showsDetail: true

    width: 312
    spacing: 3

    SystemPalette {
        id: system
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        SymbolIcon {
            objectName: "statusSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: line.symbol
            color: line.colour
            size: 16
        }

        Text {
            objectName: "statusTitle"
            text: line.title
            textFormat: Text.PlainText
            color: system.windowText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            // A title too long for one line wraps rather than losing its end.
            width: Math.min(implicitWidth, line.width - 22)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Text {
        objectName: "statusDetail"
        visible: line.showsDetail && text.length > 0
        width: parent.width
        // An error's detail is its message, which may carry the card's or the system's own text.
        text: line.detail
        textFormat: Text.PlainText
        color: StateColours.secondary
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
