import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumid.Views

// The notice that a newer Lumid is out, with the button that installs it.
Rectangle {
    id: banner

    property string version

    signal installRequested

    implicitWidth: 312
    implicitHeight: row.implicitHeight + 16
    radius: 10
    color: Qt.rgba(LumidPalette.steelBlue.r, LumidPalette.steelBlue.g, LumidPalette.steelBlue.b, 0.12)
    Accessible.role: Accessible.Grouping
    Accessible.name: notice.text

    SystemPalette {
        id: system
    }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        SymbolIcon {
            Layout.preferredWidth: size
            Layout.preferredHeight: size
            name: "arrow.down.circle.fill"
            color: LumidPalette.steelBlue
            size: 20
        }

        Text {
            id: notice

            objectName: "updateNotice"
            Layout.fillWidth: true
            text: "Dostupna je Lumid " + banner.version
            // The version comes from the update feed.
            textFormat: Text.PlainText
            color: system.windowText
            font.pixelSize: 13
            font.weight: Font.Medium
            elide: Text.ElideRight
            Accessible.ignored: true
        }

        FilledButton {
            objectName: "installButton"
            text: "Ažuriraj"
            compact: true
            onClicked: banner.installRequested()
        }
    }
}
