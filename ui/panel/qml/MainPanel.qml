import QtQuick
import QtQuick.Controls
import Lumid.Views

// The panel's main page: update notice, PDF signing notice, card picture, status line, portal buttons
// and the self test for a usable card, the card's certificates, and the bottom bar. Return opens the
// primary portal while the card is usable; a document dropped on the page is signed.
FocusScope {
    id: page

    // A lumid::ui::panel::PanelModel.
    property QtObject model
    // The card face the picture shows; the app keeps it built from the monitor's card.
    property CardFaceModel face: null
    // A newer version to offer, empty when there is none.
    property string availableVersion
    // The self-test row, shown below the portal buttons while the card is usable.
    property Component selfTestRow: null
    // The credit lines at the foot, below the divider.
    property Component credits: null
    // A lumid::ui::panel::SigningModel; null: no PDF signing.
    property QtObject signing: null

    readonly property bool usable: model ? model.cardUsable : false

    signal installRequested
    signal saveRequested
    signal settingsRequested
    signal updateCheckRequested
    signal quitRequested

    width: 336
    implicitHeight: stack.implicitHeight + 24
    Keys.onReturnPressed: event => openPrimary(event)
    Keys.onEnterPressed: event => openPrimary(event)

    function openPrimary(event) {
        event.accepted = page.usable
        if (page.usable)
            portals.primaryButton.clicked()
    }

    DropArea {
        id: drop

        objectName: "pdfDropArea"
        anchors.fill: parent
        enabled: page.signing !== null && !page.signing.busy
        onEntered: event => event.accepted = event.hasUrls
        onDropped: event => page.signing.signDropped(event.urls)
    }

    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 4
        visible: drop.containsDrag
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: LumidPalette.steelBlue
    }

    SignPDFDialog {
        id: pdfDialog

        objectName: "signPDFDialog"
        // The page may come into its window after the dialog is made.
        parentWindow: page.Window.window
        onAccepted: page.signing.signFile(selectedFile)
    }

    Column {
        id: stack

        x: 12
        y: 12
        width: 312
        spacing: 12

        UpdateBanner {
            objectName: "updateBanner"
            width: parent.width
            visible: page.availableVersion.length > 0
            version: page.availableVersion
            onInstallRequested: page.installRequested()
        }

        SigningNotice {
            objectName: "signingNotice"
            width: parent.width
            visible: page.signing !== null && page.signing.state !== "idle"
            title: page.signing ? page.signing.title : ""
            detail: page.signing ? page.signing.detail : ""
            symbol: page.signing ? page.signing.symbol : ""
            colour: StateColours[page.signing ? page.signing.colourRole : "secondary"]
            showsProgress: page.signing ? page.signing.showsProgress : false
            progress: page.signing ? page.signing.progress : -1
            canReveal: page.signing ? page.signing.canReveal : false
            closable: page.signing ? !page.signing.busy : false
            onRevealRequested: page.signing.reveal()
            onDismissRequested: page.signing.dismiss()
        }

        CardVisual {
            objectName: "cardVisual"
            face: page.model && page.model.showsCard ? page.face : null
            emptyMessage: page.model ? page.model.title : ""
            emptySymbol: page.model ? page.model.symbol : ""
            insertHint: page.model ? page.model.insertHint : false
            canSavePDF: page.model ? page.model.canSave : false
            onSavePDF: page.saveRequested()
        }

        StatusLine {
            objectName: "statusLine"
            title: page.model ? page.model.title : ""
            detail: page.model ? page.model.detail : ""
            symbol: page.model ? page.model.symbol : ""
            colour: StateColours[page.model ? page.model.colourRole : "secondary"]
            showsDetail: page.model ? page.model.showsDetail : true
        }

        Column {
            objectName: "portalBlock"
            width: parent.width
            visible: page.usable
            spacing: 6

            PortalRow {
                id: portals

                portals: page.model ? page.model.portals : []
                onOpenRequested: index => page.model.openPortal(index)
            }

            SmartBoxHint {
                text: page.model ? page.model.smartBoxHint : ""
            }
        }

        Loader {
            objectName: "selfTestSlot"
            width: parent.width
            active: page.usable && page.selfTestRow !== null
            visible: active
            sourceComponent: page.selfTestRow
        }

        Column {
            objectName: "certificateList"
            width: parent.width
            visible: page.model ? page.model.hasCertificates : false
            spacing: 8

            Text {
                text: "Sertifikati"
                color: StateColours.secondary
                font.pixelSize: 11
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }

            Repeater {
                model: page.model ? page.model.certificates : []

                CertificateRow {
                    required property var modelData
                    required property int index

                    objectName: "certificate" + index
                    width: parent.width
                    row: modelData
                }
            }
        }

        // Two points more above the bottom bar than between the other blocks.
        Item {
            width: parent.width
            height: bar.implicitHeight + 2

            BottomBar {
                id: bar

                objectName: "bottomBar"
                y: 2
                width: parent.width
                versionText: page.model ? page.model.version : ""
                signingUnavailableReason: page.signing ? page.signing.unavailableReason : qsTr("Potpisivanje PDF-a ovde nije dostupno.")
                onHelpRequested: page.model.showPage("help")
                onSettingsRequested: page.settingsRequested()
                onUpdateCheckRequested: page.updateCheckRequested()
                onQuitRequested: page.quitRequested()
                onSignPDFRequested: pdfDialog.open()
                onMenuOpening: if (page.signing) page.signing.refresh()
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: StateColours.separator
        }

        Loader {
            objectName: "creditsSlot"
            width: parent.width
            active: page.credits !== null
            visible: active
            sourceComponent: page.credits
        }
    }
}
