// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import QtQuick.Layouts

// One reading: key badge, name and type line, pin badge, hide button and value pill.
// A double-click anywhere on the row pins or unpins it; the minus button hides it.
// Beside them: an alert badge, the history button that opens the detail, the history in
// the tooltip, and a muted, struck-through value when the sensor cannot be right.
Item {
    id: row

    required property string key
    required property string rowName
    required property string metadataLine
    required property string rowValue
    required property bool pinned
    required property var backgroundColors
    required property string toolTip
    required property bool implausible
    required property bool alert
    required property string keyBadge
    required property string chipLine
    required property bool numeric
    required property string spokenValue
    // The sensor stopped answering: `rowValue` then says since when, and no value is shown.
    required property bool notAnswering
    property color accent: "gray"
    // The keyboard's row: outlined while the list has the keyboard.
    property bool current: false
    property bool keyboardShown: false
    signal doubleClicked()
    signal hideClicked()
    signal detailClicked()
    readonly property bool nameCut: nameText.truncated

    implicitHeight: content.implicitHeight + 14
    Accessible.role: Accessible.ListItem
    Accessible.name: rowName + ", " + spokenValue
    Accessible.description: (chipLine.length > 0 ? chipLine + ". " : "") + (pinned ? "Pinned to the tray. " : "") + (alert ? "An alert watches it." : "")
    Accessible.selectable: true
    Accessible.selected: current

    StyledShape {
        anchors.fill: parent
        anchors.margins: -overhang
        radius: 9
        fills: [{ colors: row.backgroundColors, start: Qt.point(0, 0), end: Qt.point(1, 1) }]
        strokeColors: [row.pinned ? Theme.alpha(Theme.red, 0.42) : Qt.rgba(1, 1, 1, 0.055)]
    }

    Rectangle {
        objectName: "rowFocus"
        anchors.fill: parent
        anchors.margins: -1
        visible: row.current && row.keyboardShown
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: Theme.alpha(Theme.cyan, 0.95)
    }

    // Beneath the content, so that the gaps between items count and the hide button keeps its clicks.
    MouseArea {
        anchors.fill: parent
        onDoubleClicked: row.doubleClicked()
    }

    ToolTipArea {
        objectName: "rowToolTip"
        // A name cut short by the width is given whole.
        text: (nameText.truncated ? row.rowName + "\n" : "") + row.toolTip +
              (row.notAnswering ? "\nThe sensor is " + row.rowValue + "; its last value is not shown." : "")
        suppressed: pinBadge.hovered || hideTip.hovered || detailTip.hovered || alertBadge.hovered
        historyKey: row.key
        accent: row.accent
    }

    RowLayout {
        id: content
        anchors.fill: parent
        // A value no sensor could measure: the row stays, muted.
        opacity: row.implausible ? 0.9 : 1
        anchors.leftMargin: 9
        anchors.rightMargin: 9
        anchors.topMargin: 7
        anchors.bottomMargin: 7
        spacing: 9

        // Key badge.
        Item {
            Layout.preferredWidth: 44
            Layout.preferredHeight: badge.implicitHeight + 8

            StyledShape {
                anchors.fill: parent
                anchors.margins: -overhang
                radius: 7
                fills: [{ colors: [Theme.alpha(row.accent, 0.2), Qt.rgba(1, 1, 1, 0.045), Qt.rgba(0, 0, 0, 0.2)],
                          start: Qt.point(0, 0), end: Qt.point(1, 1) }]
                strokeColors: [Theme.alpha(row.accent, 0.3)]
            }

            Column {
                id: badge
                anchors.centerIn: parent
                spacing: 1

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "KEY"
                    font: Theme.rounded(6.2, Font.Black)
                    color: Qt.rgba(1, 1, 1, 0.94)
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    objectName: "keyBadgeText"
                    width: Math.min(implicitWidth, 40)
                    text: row.keyBadge
                    textFormat: Text.PlainText
                    font: Theme.mono(9.8, Font.Black)
                    color: Theme.textTint(row.accent, 0.96)
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: font.pointSize * 0.7
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }

        // Name block: as wide as its texts, narrower (cut at the end) when the row is short.
        Item {
            readonly property real naturalWidth: Math.ceil(Math.max(nameText.implicitWidth, metaText.implicitWidth))
            Layout.fillWidth: true
            Layout.minimumWidth: 24
            Layout.preferredWidth: naturalWidth
            Layout.maximumWidth: naturalWidth
            Layout.preferredHeight: names.implicitHeight

            Column {
                id: names
                width: parent.width
                spacing: 2

                Text {
                    id: nameText
                    width: parent.width
                    text: row.rowName
                    textFormat: Text.PlainText
                    font: Theme.rounded(11.2, Font.Bold)
                    color: Qt.rgba(1, 1, 1, 0.84)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    id: metaText
                    width: parent.width
                    objectName: "metadataText"
                    // A hwmon reading says its chip and bus here.
                    text: row.notAnswering ? row.rowValue : row.chipLine.length > 0 ? row.chipLine : row.metadataLine
                    textFormat: Text.PlainText
                    font: Theme.mono(8.7, Font.Bold)
                    color: row.notAnswering ? Theme.textTint(Theme.orange, 0.95) : Qt.rgba(1, 1, 1, 0.68)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        // Pin badge: made only for a pinned row.
        Loader {
            id: pinBadge
            active: row.pinned
            visible: active
            readonly property bool hovered: item ? item.hovered : false
            sourceComponent: SymbolText {
                readonly property bool hovered: pinTip.hovered
                symbol: "menubar.rectangle"
                size: 11
                color: Theme.alpha(Theme.red, 0.92)

                ToolTipArea {
                    id: pinTip
                    text: panel && panel.framed ? Theme.pinnedBadgeWithoutTray : Theme.pinnedBadge
                }
            }
        }

        // Alert badge: made only for a row with an alert.
        Loader {
            id: alertBadge
            active: row.alert
            visible: active
            readonly property bool hovered: item ? item.hovered : false
            sourceComponent: SymbolText {
                objectName: "alertBadge"
                readonly property bool hovered: alertTip.hovered
                symbol: "bell.fill"
                size: 10.5
                color: Theme.alpha(Theme.orange, 0.92)

                ToolTipArea {
                    id: alertTip
                    text: "An alert watches this reading"
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }

        // History button: opens the detail; a text row has no history to show.
        Item {
            objectName: "detailButton"
            visible: row.numeric
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Accessible.role: Accessible.Button
            Accessible.name: "History and alert"
            Accessible.onPressAction: row.detailClicked()

            // A plain circle: the scene graph draws it without an image of its own.
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.alpha(row.accent, 0.12)
                border.width: 1
                border.color: Theme.alpha(row.accent, 0.3)
            }
            SymbolText {
                anchors.centerIn: parent
                symbol: "chart.xyaxis.line"
                size: 11
                color: Theme.textTint(row.accent, 0.95)
            }
            MouseArea {
                id: detailMouse
                anchors.fill: parent
                onClicked: row.detailClicked()
            }
            ToolTipArea {
                id: detailTip
                pressed: detailMouse.pressed
                text: "History, minimum and maximum, and an alert"
            }
        }

        // Hide button.
        Item {
            objectName: "hideButton"
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Accessible.role: Accessible.Button
            Accessible.name: "Hide"
            Accessible.onPressAction: row.hideClicked()

            StyledShape {
                anchors.fill: parent
                anchors.margins: -overhang
                kind: StyledShape.Circle
                fills: [{ color: Qt.rgba(1, 1, 1, 0.08) }]
                strokeColors: [Qt.rgba(1, 1, 1, 0.18)]
            }
            SymbolText {
                anchors.centerIn: parent
                symbol: "minus"
                size: 11
                color: Qt.rgba(1, 1, 1, 0.88)
            }
            MouseArea {
                id: hideMouse
                anchors.fill: parent
                onClicked: row.hideClicked()
            }
            ToolTipArea {
                id: hideTip
                pressed: hideMouse.pressed
                text: "Hide this property from the list"
            }
        }

        // Value pill.
        Item {
            Layout.preferredWidth: Math.max(88, valueMetrics.advanceWidth) + 20
            Layout.maximumWidth: 200
            Layout.preferredHeight: valueText.implicitHeight + 12

            TextMetrics {
                id: valueMetrics
                font: valueText.font
                text: valueText.text
            }

            StyledShape {
                anchors.fill: parent
                anchors.margins: -overhang
                radius: 8
                fills: [{ colors: [Theme.alpha(row.accent, 0.22), Qt.rgba(1, 1, 1, 0.07), Qt.rgba(0, 0, 0, 0.26)],
                          start: Qt.point(0, 0), end: Qt.point(1, 1) }]
                strokeColors: [Theme.alpha(row.accent, 0.28)]
            }

            Text {
                id: valueText
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                objectName: "valueText"
                text: row.notAnswering ? "no answer" : row.rowValue
                textFormat: Text.PlainText
                font: row.notAnswering ? Theme.mono(10.5, Font.Black) : Theme.mono(12, Font.Black, row.implausible)
                color: row.notAnswering ? Theme.textTint(Theme.orange, 0.95) : Qt.rgba(1, 1, 1, 0.96)
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: font.pointSize * 0.78
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
