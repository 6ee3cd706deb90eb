import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumid.Views

// One certificate of the card: what it is for and whether it is still valid. `row` is one of the
// model's certificate rows (label, icon, badgeText, badgeColourRole, tooltip, accessibleName).
Item {
    id: item

    property var row: ({})

    implicitWidth: 312
    implicitHeight: layout.implicitHeight
    Accessible.role: Accessible.ListItem
    Accessible.name: row.accessibleName ?? ""
    Accessible.description: row.tooltip ?? ""

    // The tooltip names the certificate as the card gives it.
    PlainToolTip {
        objectName: "certificateTip"
        text: item.row.tooltip ?? ""
        visible: hover.hovered && text.length > 0
        delay: 500
    }

    SystemPalette {
        id: system
    }

    HoverHandler {
        id: hover
    }

    RowLayout {
        id: layout

        anchors.fill: parent
        spacing: 10

        SymbolIcon {
            Layout.preferredWidth: 20
            Layout.preferredHeight: size
            name: item.row.icon ?? ""
            color: StateColours.secondary
            size: 17
        }

        Text {
            objectName: "certificateLabel"
            text: item.row.label ?? ""
            textFormat: Text.PlainText
            color: system.windowText
            font.pixelSize: 12
            Accessible.ignored: true
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 6
        }

        Text {
            objectName: "certificateBadge"
            text: item.row.badgeText ?? ""
            textFormat: Text.PlainText
            color: StateColours[item.row.badgeColourRole ?? "secondary"]
            font.pixelSize: 11
            font.weight: Font.Medium
            Accessible.ignored: true
        }
    }
}
