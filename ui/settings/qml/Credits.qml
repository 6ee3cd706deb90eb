import QtQuick

// Who made Lumid and whose work it builds on: two centred lines with links, small and quiet.
Column {
    id: credits

    // Styled text with links (SettingsModel.creditsAuthorLine, creditsProjectsLine); an empty line is left out.
    property string authorLine
    property string projectsLine

    spacing: 4

    SystemPalette {
        id: system
    }

    Repeater {
        model: [credits.authorLine, credits.projectsLine]

        Text {
            required property string modelData

            visible: modelData.length > 0
            width: credits.width
            text: modelData
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.45)
            linkColor: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.7)
            font.pixelSize: 10
            onLinkActivated: link => Qt.openUrlExternally(link)
        }
    }
}
