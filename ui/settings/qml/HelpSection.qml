import QtQuick

// A heading and its explanation on the help page.
Column {
    id: section

    property string title
    property string text

    spacing: 4

    SystemPalette {
        id: system
    }

    Text {
        width: section.width
        text: section.title
        color: system.windowText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }

    Text {
        width: section.width
        text: section.text
        color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.65)
        font.pixelSize: 13
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        linkColor: system.windowText
        onLinkActivated: link => Qt.openUrlExternally(link)
    }
}
