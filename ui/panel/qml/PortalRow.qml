import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The portal buttons: the primary portal stretched and filled, the others bordered with a tooltip.
// `portals` holds the model's buttons (title, label, address, tooltip, accessibleDescription, primary).
RowLayout {
    id: row

    property var portals: []
    readonly property Item primaryButton: primary

    signal openRequested(int index)

    width: 312
    spacing: 6

    FilledButton {
        id: primary

        objectName: "portal0"
        Layout.fillWidth: true
        visible: row.portals.length > 0
        text: visible ? row.portals[0].label : ""
        Accessible.name: text
        Accessible.description: visible ? row.portals[0].accessibleDescription : ""
        onClicked: row.openRequested(0)
    }

    Repeater {
        model: row.portals.length > 1 ? row.portals.slice(1) : []

        BorderedButton {
            required property var modelData
            required property int index

            objectName: "portal" + (index + 1)
            text: modelData.label
            ToolTip.text: modelData.tooltip
            ToolTip.visible: hovered && ToolTip.text.length > 0
            ToolTip.delay: 500
            Accessible.name: text
            Accessible.description: modelData.tooltip
            onClicked: row.openRequested(index + 1)
        }
    }
}
