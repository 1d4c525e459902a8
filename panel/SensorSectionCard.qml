// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import QtQuick.Layouts

// One section: a header (icon tile, title, subtitle, count) above one row per reading.
Item {
    id: card

    required property string sectionId
    required property string title
    required property string subtitle
    required property string icon
    required property color accent
    required property string countText
    required property var rows
    signal rowDoubleClicked(string key)
    signal rowHideClicked(string key)
    signal rowDetailClicked(string key)

    // The keyboard's row, and whether the list has the keyboard.
    property string currentKey
    property bool keyboardShown: false
    readonly property real headerHeight: headerBox.height + 5

    function rowItem(index) {
        return rowRepeater.itemAt(index);
    }

    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: title + ", " + countText + (countText === "1" ? " reading" : " readings")

    // One layered background casting the card's shadow.
    StyledShape {
        anchors.fill: parent
        anchors.margins: -overhang
        radius: 14
        fills: [
            { color: Qt.rgba(0, 0, 0, 0.1) },
            { colors: [Qt.rgba(1, 1, 1, 0.125), Qt.rgba(1, 1, 1, 0.056), Qt.rgba(0, 0, 0, 0.2)],
              start: Qt.point(0, 0), end: Qt.point(1, 1) }
        ]
        strokeColors: [Theme.alpha(card.accent, 0.18)]
        shadowColor: Qt.rgba(0, 0, 0, 0.14)
        shadowRadius: 4
        shadowOffset: Qt.point(0, 2)
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            id: headerBox
            width: parent.width
            height: header.implicitHeight + 16

            StyledShape {
                anchors.fill: parent
                radius: 14
                fills: [{ colors: [Theme.alpha(card.accent, 0.2), Qt.rgba(1, 1, 1, 0.055), Theme.alpha(card.accent, 0)],
                          start: Qt.point(0, 0.5), end: Qt.point(1, 0.5) }]
            }

            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 9

                Item {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24

                    StyledShape {
                        anchors.fill: parent
                        anchors.margins: -overhang
                        radius: 7
                        fills: [{ color: Theme.alpha(card.accent, 0.2) }]
                        strokeColors: [Theme.alpha(card.accent, 0.32)]
                    }
                    Text {
                        anchors.centerIn: parent
                        text: card.icon
                        font: Theme.symbol(12)
                        color: Theme.alpha(card.accent, 0.95)
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1

                    Text {
                        text: card.title
                        font: Theme.rounded(11, Font.Black)
                        color: Theme.textTint(card.accent, 1)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: card.subtitle
                        font: Theme.rounded(9.5, Font.DemiBold)
                        color: Qt.rgba(1, 1, 1, 0.76)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }

                Item {
                    Layout.minimumWidth: 4
                }

                Item {
                    Layout.preferredWidth: countLabel.implicitWidth + 14
                    Layout.preferredHeight: countLabel.implicitHeight + 6

                    StyledShape {
                        anchors.fill: parent
                        kind: StyledShape.Capsule
                        fills: [{ color: Qt.rgba(1, 1, 1, 0.085) }]
                    }
                    Text {
                        id: countLabel
                        anchors.centerIn: parent
                        text: card.countText
                        font: Theme.mono(10, Font.Black)
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                }
            }
        }

        Column {
            width: parent.width
            topPadding: 5
            bottomPadding: 5
            leftPadding: 7
            rightPadding: 7
            spacing: 1

            Repeater {
                id: rowRepeater
                model: card.rows
                delegate: SensorRow {
                    width: card.width - 14
                    accent: card.accent
                    current: key === card.currentKey
                    keyboardShown: card.keyboardShown
                    onDoubleClicked: card.rowDoubleClicked(key)
                    onHideClicked: card.rowHideClicked(key)
                    onDetailClicked: card.rowDetailClicked(key)
                }
            }
        }
    }
}
