import QtQuick
import Kelvane.Panel
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Icon and title, then the donation button (when an address is configured) and the About button.
RowLayout {
    id: header

    property bool hasDonation: false
    property bool hasContact: false
    property string contactLabel
    readonly property bool showAbout: aboutPopup.visible
    signal donationClicked()
    signal contactClicked()

    function closeAbout() {
        aboutPopup.close();
    }

    spacing: 10

    Row {
        spacing: 9

        AnimatedHeaderIcon {
            width: 34
            height: 34
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Kelvane"
            font: Theme.rounded(18, Font.Black)
            color: Qt.rgba(1, 1, 1, 0.92)
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 12
    }

    Item {
        objectName: "donationButton"
        visible: header.hasDonation
        Layout.preferredWidth: donationLabel.implicitWidth + 16
        Layout.preferredHeight: donationLabel.implicitHeight + 6
        Accessible.role: Accessible.Button
        Accessible.name: "PayPal"
        Accessible.onPressAction: header.donationClicked()

        StyledShape {
            anchors.fill: parent
            anchors.margins: -overhang
            kind: StyledShape.Capsule
            fills: [{ colors: [Qt.rgba(1, 1, 1, 0.12), Qt.rgba(1, 1, 1, 0.04), Qt.rgba(0, 0, 0, 0.16)],
                      start: Qt.point(0, 0), end: Qt.point(1, 1) }]
            strokeColors: [Qt.rgba(1, 1, 1, 0.16)]
        }
        Text {
            id: donationLabel
            anchors.centerIn: parent
            text: "PayPal"
            font: Theme.rounded(9.5, Font.Black)
            color: Qt.rgba(1, 1, 1, 0.82)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: header.donationClicked()
        }
        ToolTipArea {
            text: "PayPal Donate"
        }
    }

    Item {
        id: aboutButton
        objectName: "aboutButton"
        Layout.preferredWidth: 24
        Layout.preferredHeight: 24
        Accessible.role: Accessible.Button
        Accessible.name: "About"
        Accessible.onPressAction: aboutPopup.visible = !aboutPopup.visible

        StyledShape {
            anchors.fill: parent
            anchors.margins: -overhang
            kind: StyledShape.Circle
            fills: [{ color: Qt.rgba(1, 1, 1, 0.06) }]
            strokeColors: [Qt.rgba(1, 1, 1, 0.14)]
        }
        SymbolText {
            anchors.centerIn: parent
            symbol: "exclamationmark.circle"
            size: 15
            color: Qt.rgba(1, 1, 1, 0.78)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: aboutPopup.visible = !aboutPopup.visible
        }
        ToolTipArea {
            text: "About"
            suppressed: aboutPopup.visible
        }

        // Attached below the button, its arrow on the top edge pointing at the button.
        Popup {
            id: aboutPopup
            objectName: "aboutPopover"
            y: aboutButton.height + 2
            x: (aboutButton.width - width) / 2
            margins: 8
            padding: 0
            // Transient: the panel closes it on a press anywhere outside (see closeAbout), the
            // About button's included, so that a second press on the button closes it.
            closePolicy: Popup.CloseOnEscape
            background: Item {}

            onAboutToShow: aboutView.active = true
            // The window may have pushed the popover sideways: aim the arrow at the button again.
            onOpened: arrow.x = aboutButton.mapToItem(popupContent, aboutButton.width / 2, 0).x - arrow.width / 2

            contentItem: Item {
                id: popupContent
                implicitWidth: aboutView.implicitWidth
                implicitHeight: aboutView.implicitHeight + 7

                Rectangle {
                    id: arrow
                    width: 14
                    height: 14
                    y: 1
                    rotation: 45
                    color: Qt.rgba(0.07, 0.07, 0.085, 1)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.14)
                }

                // Made at the first opening of the popover.
                Loader {
                    id: aboutView
                    y: 7
                    active: false
                    sourceComponent: AboutPopoverView {
                        hasContact: header.hasContact
                        contactLabel: header.contactLabel
                        onContactClicked: header.contactClicked()
                    }
                }
            }
        }
    }
}
