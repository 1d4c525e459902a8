// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The About content: artwork, name, credit, contact and description on a dark card, 260 wide.
Item {
    id: about

    property bool hasContact: false
    property string contactLabel
    signal contactClicked()

    width: 260
    implicitWidth: 260
    implicitHeight: column.implicitHeight + 32

    StyledShape {
        anchors.fill: parent
        radius: 12
        fills: [
            { color: Qt.rgba(0.03, 0.03, 0.04, 1) },
            { colors: [Qt.rgba(1, 1, 1, 0.08), Qt.rgba(0, 0, 0, 0.18)], start: Qt.point(0, 0), end: Qt.point(1, 1) },
            { colors: [Theme.alpha(Theme.purple, 0.14), Theme.alpha(Theme.purple, 0)],
              center: Qt.point(1, 1), startRadius: 10, endRadius: 150 }
        ]
        strokeColors: [Qt.rgba(1, 1, 1, 0.14)]
        clipStroke: true
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 54
            height: 54

            ArtworkImage {
                anchors.fill: parent
                anchors.margins: -overhang
                source: Theme.aboutIcon
                shadowColor: Theme.alpha(Theme.red, 0.22)
                shadowRadius: 6
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Kelvane"
            font: Theme.rounded(15, Font.Black)
            color: Qt.rgba(1, 1, 1, 0.92)
        }

        Text {
            objectName: "aboutVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            text: typeof panel !== "undefined" && panel ? "Version " + panel.version : ""
            visible: text.length > 0
            font: Theme.mono(10, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.7)
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, column.width)
            text: "By the Kelvane contributors"
            font: Theme.rounded(11.5, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.7)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Item {
            id: contact
            objectName: "contactButton"
            visible: about.hasContact
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(contactMetrics.advanceWidth + 2, column.width)
            height: contactText.implicitHeight
            Accessible.role: Accessible.Link
            Accessible.name: about.contactLabel
            Accessible.onPressAction: about.contactClicked()
            activeFocusOnTab: visible
            Keys.onReturnPressed: about.contactClicked()
            Keys.onSpacePressed: about.contactClicked()

            FocusRing {
                radius: 4
            }

            TextMetrics {
                id: contactMetrics
                font: contactText.font
                text: about.contactLabel
            }

            Text {
                id: contactText
                anchors.fill: parent
                text: about.contactLabel
                textFormat: Text.PlainText
                font: Theme.rounded(10.2, Font.Bold)
                color: Theme.alpha(Theme.cyan, 0.82)
                horizontalAlignment: Text.AlignHCenter
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: font.pointSize * 0.8
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: about.contactClicked()
            }

            ToolTipArea {
                text: "Contact by email"
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 220)
            text: Theme.aboutTagline
            font: Theme.rounded(10.5, Font.DemiBold)
            color: Qt.rgba(1, 1, 1, 0.64)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
