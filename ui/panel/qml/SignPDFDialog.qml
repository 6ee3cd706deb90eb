import QtQuick
import QtQuick.Dialogs

// The choice of the PDF document to sign. Where the desktop offers a file chooser portal (and Qt's
// platform theme uses it), it is the desktop's own dialog.
FileDialog {
    title: qsTr("Izaberi PDF dokument za potpis")
    fileMode: FileDialog.OpenFile
    nameFilters: [qsTr("PDF dokumenti (*.pdf *.PDF)")]
}
