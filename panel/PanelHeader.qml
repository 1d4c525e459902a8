// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import "Placement.js" as Placement
import QtQuick.Layouts

// Icon and title, then the donation button (when an address is configured) and the About button.
RowLayout {
    id: header

    property bool hasDonation: false
    property bool hasContact: false
    property string contactLabel
    readonly property bool showAbout: aboutPopup.visible
    // The filter field has the keyboard: the rows still answer to it.
    readonly property bool filtering: filterField.activeFocus
    signal donationClicked()
    signal contactClicked()
    // A key pressed in the filter field that moves through or acts on the rows.
    signal filterKey(var event)
    // Return... the filter is left for the rows.
    signal filterDone()

    function closeAbout() {
        aboutPopup.close();
    }
    // Typing in the panel: the field appears with the first letter and takes the rest.
    function startFilter(letter) {
        panel.filterText = panel.filterText + letter;
        filterField.forceActiveFocus();
        filterField.cursorPosition = filterField.text.length;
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
        Layout.preferredHeight: 22

        // The filter: shown while it holds text or has the keyboard.
        TextInput {
            id: filterField
            objectName: "filterField"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(parent.width, 150)
            visible: text.length > 0 || activeFocus
            text: panel.filterText
            onTextChanged: if (panel.filterText !== text) panel.filterText = text
            font: Theme.mono(10.5, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.92)
            selectionColor: "#0066ff"
            clip: true
            maximumLength: 40
            leftPadding: 22
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            verticalAlignment: TextInput.AlignVCenter
            Accessible.role: Accessible.EditableText
            Accessible.name: "Filter readings by name, chip or key"
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                    event.accepted = false;
                    return;
                }
                header.filterKey(event);
                if (!event.accepted && event.key === Qt.Key_Down) header.filterDone();
            }
            StyledShape {
                anchors.fill: parent
                z: -1
                kind: StyledShape.Capsule
                fills: [{ color: Qt.rgba(1, 1, 1, 0.07) }]
                strokeColors: [Theme.alpha(Theme.cyan, filterField.activeFocus ? 0.7 : 0.3)]
            }
            SymbolText {
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                symbol: "line.3.horizontal.decrease.circle"
                size: 11
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
    }

    Item {
        objectName: "donationButton"
        visible: header.hasDonation
        Layout.preferredWidth: donationLabel.implicitWidth + 16
        Layout.preferredHeight: donationLabel.implicitHeight + 6
        Accessible.role: Accessible.Button
        Accessible.name: "PayPal"
        Accessible.onPressAction: header.donationClicked()
        activeFocusOnTab: visible
        Keys.onReturnPressed: header.donationClicked()
        Keys.onSpacePressed: header.donationClicked()

        FocusRing {}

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
        activeFocusOnTab: true
        Keys.onReturnPressed: aboutPopup.visible = !aboutPopup.visible
        Keys.onSpacePressed: aboutPopup.visible = !aboutPopup.visible

        FocusRing {}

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
            id: aboutMouse
            anchors.fill: parent
            onClicked: aboutPopup.visible = !aboutPopup.visible
        }
        ToolTipArea {
            pressed: aboutMouse.pressed
            text: "About"
            suppressed: aboutPopup.visible
        }

        // Attached below the button, its arrow on the top edge pointing at the button, above
        // the whole scene. Transient: the panel closes it on a press anywhere but on its controls
        // (see closeAbout), the About button's included, so that a second press on the button closes it.
        Item {
            id: aboutPopup
            objectName: "aboutPopover"

            function close() {
                visible = false;
            }

            parent: aboutButton.Window.contentItem
            z: 1000001
            visible: false
            width: popupContent.implicitWidth
            height: popupContent.implicitHeight
            // Pushed inside the window's margins where the button is near its edge.
            readonly property point placed: parent
                ? Placement.place(aboutButton, (aboutButton.width - width) / 2, aboutButton.height + 2, width, height,
                                  8, false, aboutButton.Window.width, aboutButton.Window.height)
                : Qt.point(0, 0)
            x: placed.x
            y: placed.y

            onVisibleChanged: {
                if (!visible) return;
                aboutView.active = true;
                // The window may have pushed the popover sideways: aim the arrow at the button again.
                arrow.x = aboutButton.mapToItem(popupContent, aboutButton.width / 2, 0).x - arrow.width / 2;
            }


            Item {
                id: popupContent
                anchors.fill: parent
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
