import QtQuick
import Lumid.Views

// The box that warns of the last PIN try (tries 1) or says the PIN is blocked (tries 0).
Rectangle {
    id: warning

    property int tries: 1

    readonly property bool blocked: tries <= 0
    readonly property color tint: blocked ? StateColours.red : StateColours.orange
    readonly property string title: blocked ? "PIN je blokiran" : "Ostao je 1 pokušaj"
    readonly property string message: blocked ? "Deblokada je u policijskoj upravi, uz PUK iz koverte koju si dobio uz karticu." : "Još jedan pogrešan PIN blokira karticu. Ako nisi siguran, PIN je u koverti koju si dobio uz karticu."

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.35)
    border.width: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ". " + message

    SystemPalette {
        id: system
    }

    Row {
        id: content

        x: 10
        y: 10
        width: parent.width - 20
        spacing: 8

        SymbolIcon {
            objectName: "triesWarningSymbol"
            name: warning.blocked ? "lock.fill" : "exclamationmark.triangle.fill"
            color: warning.tint
            size: 16
        }

        Column {
            width: parent.width - 16 - parent.spacing
            spacing: 2

            Text {
                width: parent.width
                text: warning.title
                color: system.windowText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }

            Text {
                width: parent.width
                text: warning.message
                color: StateColours.secondary
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
    }
}
