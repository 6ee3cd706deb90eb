import QtQuick
import Lumid.Settings
import QtQuick.Controls
import QtQuick.Layouts

// The help page the panel shows in place of its main page: answers to the usual questions, the
// command that registers the module again, and the module's path for other signing programs.
FocusScope {
    id: help

    required property SettingsModel settings
    signal done()

    implicitWidth: 336
    implicitHeight: 460
    focus: true

    Keys.onEscapePressed: back.clicked()

    SystemPalette {
        id: system
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll

            objectName: "helpScroll"

            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth

            Column {
                width: scroll.availableWidth
                padding: 20
                spacing: 16

                Text {
                    width: parent.width - 40
                    text: "Pomoć"
                    color: system.windowText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                }

                HelpSection {
                    width: parent.width - 40
                    title: "Koji sertifikat da izaberem?"
                    text: "Za prijavu biraj sertifikat koji se završava sa „Auth“. „Sign“ služi za potpisivanje dokumenata."
                }

                HelpSection {
                    width: parent.width - 40
                    title: "Browser ne nudi sertifikat"
                    text: "Zatvori browser do kraja (Ctrl+Q), izvadi karticu, ubaci je ponovo i pokušaj opet."
                }

                HelpSection {
                    width: parent.width - 40
                    title: "Firefox"
                    text: "U Firefoxu otvori Podešavanja → Privatnost i bezbednost → Bezbednosni uređaji i proveri da je Lumid modul učitan."
                }

                Column {
                    width: parent.width - 40
                    spacing: 6

                    HelpSection {
                        width: parent.width
                        title: "Sistem ne vidi karticu"
                        text: "Ako browser ne vidi karticu, u Terminalu pokreni:"
                    }

                    CopyBox {
                        objectName: "repairCommand"
                        width: parent.width
                        value: help.settings.repairCommand
                        onCopyRequested: help.settings.copy(value)
                    }
                }

                HelpSection {
                    width: parent.width - 40
                    title: "Zaboravljen ili blokiran PIN"
                    text: "Posle 3 pogrešna PIN-a kartica se blokira. PIN se ne može pročitati sa kartice; deblokada i novi PIN su u policijskoj upravi, uz PUK iz koverte."
                }

                Column {
                    objectName: "moduleBlock"
                    visible: help.settings.modulePath.length > 0
                    width: parent.width - 40
                    spacing: 6

                    HelpSection {
                        width: parent.width
                        title: "Adobe Acrobat i APR (NexU)"
                        text: "Za potpisivanje PDF-ova ovim programima zadaj PKCS#11 modul:"
                    }

                    CopyBox {
                        objectName: "modulePath"
                        width: parent.width
                        value: help.settings.modulePath
                        onCopyRequested: help.settings.copy(value)
                    }
                }

                HelpSection {
                    objectName: "thanks"
                    visible: help.settings.thanksText.length > 0
                    width: parent.width - 40
                    title: "Zahvalnice"
                    text: help.settings.thanksText
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.15)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12

            Item {
                Layout.fillWidth: true
            }

            Button {
                id: back

                objectName: "backButton"
                text: "Nazad"
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: help.done()
            }
        }
    }
}
