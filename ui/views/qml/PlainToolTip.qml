import QtQuick
import QtQuick.Controls

// A tooltip that shows its text as the characters it holds, for texts that come from the card or the
// system (a plain ToolTip would take markup in them as rich text).
ToolTip {
    id: tip

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
