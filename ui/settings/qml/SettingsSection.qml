import QtQuick

// One group of the settings form: its title above a rounded box holding the rows.
Column {
    id: section

    property string title
    default property alias rows: box.data

    spacing: 6

    SystemPalette {
        id: system
    }

    Text {
        leftPadding: 4
        text: section.title
        color: system.windowText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }

    Rectangle {
        width: section.width
        height: box.implicitHeight
        radius: 8
        color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.05)
        border.color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.12)

        Column {
            id: box

            width: parent.width
            padding: 12
            spacing: 6
        }
    }
}
