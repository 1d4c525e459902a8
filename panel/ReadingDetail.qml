// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// One reading opened from its row, over the list: its last 15 minutes, the present value,
// minimum and maximum since start, and its alert. A press beside the card closes it.
// It takes the keyboard: Tab goes round its controls, Return sets the alert, Escape closes it.
FocusScope {
    id: detail

    required property string key
    signal closed()

    readonly property var info: {
        if (!panel) return ({});
        panel.historyRevision;
        return panel.detail(key);
    }
    property bool above: true
    property string error

    function loadAlert() {
        const i = panel.detail(key);
        above = i.alertAbove !== false;
        limitField.text = i.alertLimit || "";
        secondsField.text = i.alertSeconds || "10";
        error = "";
    }
    // Checked as typed: the limit within what the sensor can read, the seconds 1 to 86,400.
    function check() {
        if (!panel || key.length === 0) return;
        error = panel.alertError(key, limitField.text, secondsField.text);
    }
    function submit() {
        if (detail.info.numeric !== true) return;
        detail.error = panel.setAlert(detail.key, detail.above, limitField.text, secondsField.text);
        if (detail.error.length === 0) detail.loadAlert();
    }
    Component.onCompleted: loadAlert()
    onKeyChanged: loadAlert()
    // The reading went away (hidden, or gone from the machine).
    onInfoChanged: if (info.key === undefined) detail.closed()

    MouseArea {
        objectName: "detailBackdrop"
        anchors.fill: parent
        // Nothing under the detail is hovered or scrolled.
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
        onPressed: detail.closed()
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.45)
        }
    }

    Item {
        id: card
        objectName: "detailCard"
        Accessible.role: Accessible.Dialog
        Accessible.name: (detail.info.name || detail.key) + ", history and alert"
        x: 12
        width: parent.width - 24
        height: column.implicitHeight + 24
        anchors.verticalCenter: parent.verticalCenter

        // Presses on the card stay on it; so do the pointer's hover and the wheel.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }

        StyledShape {
            anchors.fill: parent
            anchors.margins: -overhang
            radius: 14
            fills: [
                { color: Qt.rgba(0.045, 0.048, 0.056, 0.98) },
                { colors: [Qt.rgba(1, 1, 1, 0.1), Qt.rgba(1, 1, 1, 0.03), Qt.rgba(0, 0, 0, 0.2)],
                  start: Qt.point(0, 0), end: Qt.point(1, 1) }
            ]
            strokeColors: [Theme.alpha(Theme.cyan, 0.24)]
            shadowColor: Qt.rgba(0, 0, 0, 0.4)
            shadowRadius: 8
            shadowOffset: Qt.point(0, 3)
        }

        Column {
            id: column
            x: 12
            y: 12
            width: card.width - 24
            spacing: 9

            // Header: key, name, close.
            Item {
                width: parent.width
                height: Math.max(titleBlock.implicitHeight, 22)

                Column {
                    id: titleBlock
                    anchors.left: parent.left
                    anchors.right: closeButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    Text {
                        objectName: "detailName"
                        width: parent.width
                        text: detail.info.name || detail.key
                        textFormat: Text.PlainText
                        font: Theme.rounded(13, Font.Black)
                        color: Qt.rgba(1, 1, 1, 0.92)
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "detailChip"
                        width: parent.width
                        // A hwmon reading's chip, bus and feature; else its key.
                        text: (detail.info.chipLine ? detail.info.chipLine + "  \u2022  " + detail.info.keyBadge
                                                    : detail.key) + "  \u2022  last 15 minutes"
                        textFormat: Text.PlainText
                        font: Theme.mono(8.7, Font.Bold)
                        color: Qt.rgba(1, 1, 1, 0.64)
                        elide: Text.ElideMiddle
                    }
                }

                Item {
                    id: closeButton
                    objectName: "detailClose"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    Accessible.role: Accessible.Button
                    Accessible.name: "Close"
                    Accessible.onPressAction: detail.closed()
                    activeFocusOnTab: true
                    KeyNavigation.tab: aboveToggle
                    Keys.onReturnPressed: detail.closed()
                    Keys.onSpacePressed: detail.closed()

                    FocusRing {}

                    StyledShape {
                        anchors.fill: parent
                        kind: StyledShape.Circle
                        fills: [{ color: Qt.rgba(1, 1, 1, 0.08) }]
                        strokeColors: [Qt.rgba(1, 1, 1, 0.18)]
                    }
                    SymbolText {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 11
                        color: Qt.rgba(1, 1, 1, 0.88)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: detail.closed()
                    }
                }
            }

            HistorySummary {
                objectName: "detailSummary"
                width: parent.width
                key: detail.key
                info: detail.info
                accent: Theme.cyan
                graphHeight: 96
            }

            Text {
                objectName: "detailImplausible"
                width: parent.width
                visible: detail.info.implausible === true
                text: (detail.info.implausibleText || "") + ". It is not recorded and fires no alert."
                font: Theme.rounded(10, Font.Bold)
                color: Theme.alpha(Theme.orange, 0.9)
                wrapMode: Text.Wrap
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.08)
            }

            // Alert.
            Text {
                objectName: "detailAlertText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: detail.info.alert === true ? detail.info.alertText : "No alert"
                textFormat: Text.PlainText
                font: Theme.rounded(10.5, Font.Black)
                color: detail.info.alert === true ? Theme.textTint(Theme.orange, 0.95) : Qt.rgba(1, 1, 1, 0.68)
            }

            Row {
                spacing: 8
                visible: detail.info.numeric === true

                CompactCheckButton {
                    id: aboveToggle
                    objectName: "alertAbove"
                    focus: true
                    KeyNavigation.tab: belowToggle
                    KeyNavigation.backtab: closeButton
                    anchors.verticalCenter: parent.verticalCenter
                    title: "Above"
                    subtitle: "alert"
                    tint: Theme.red
                    isOn: detail.above
                    onClicked: detail.above = true
                }
                CompactCheckButton {
                    id: belowToggle
                    objectName: "alertBelow"
                    KeyNavigation.tab: limitField
                    anchors.verticalCenter: parent.verticalCenter
                    title: "Below"
                    subtitle: "alert"
                    tint: Theme.cyan
                    isOn: !detail.above
                    onClicked: detail.above = false
                }
                DetailField {
                    id: limitField
                    objectName: "alertLimit"
                    accessibleName: "Alert limit"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 64
                    KeyNavigation.tab: secondsField
                    KeyNavigation.backtab: belowToggle
                    suffix: detail.info.unit || ""
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "for"
                    font: Theme.rounded(9.5, Font.Bold)
                    color: Qt.rgba(1, 1, 1, 0.68)
                }
                DetailField {
                    id: secondsField
                    objectName: "alertSeconds"
                    accessibleName: "Seconds the condition must hold"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 52
                    KeyNavigation.tab: setButton
                    KeyNavigation.backtab: limitField
                    suffix: "s"
                }
            }

            Row {
                spacing: 14
                visible: detail.info.numeric === true

                MenuFooterButtonStyle {
                    id: setButton
                    objectName: "setAlert"
                    opacity: detail.error.length === 0 ? 1 : 0.6
                    KeyNavigation.tab: clearButton.visible ? clearButton : closeButton
                    KeyNavigation.backtab: secondsField
                    symbol: "bell.fill"
                    title: detail.info.alert === true ? "Change alert" : "Set alert"
                    toolTip: "Notify once when the value stays past the limit for the given seconds"
                    onClicked: detail.submit()
                }
                MenuFooterButtonStyle {
                    id: clearButton
                    objectName: "clearAlert"
                    KeyNavigation.tab: closeButton
                    KeyNavigation.backtab: setButton
                    visible: detail.info.alert === true
                    symbol: "xmark"
                    title: "Clear"
                    onClicked: {
                        panel.clearAlert(detail.key);
                        detail.loadAlert();
                    }
                }
            }

            // Its line is kept while empty: an error appearing moves nothing.
            Text {
                objectName: "detailError"
                width: parent.width
                visible: detail.info.numeric === true
                height: errorMetrics.height
                text: detail.error
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                FontMetrics {
                    id: errorMetrics
                    font: Theme.rounded(10, Font.Bold)
                }
                font: Theme.rounded(10, Font.Bold)
                color: Theme.alpha(Theme.red, 0.95)
            }
        }
    }

    // A short field: the text inside a capsule, its unit at the right end.
    component DetailField: TextInput {
        id: field
        property string suffix
        property string accessibleName
        activeFocusOnTab: true
        // Long input stays inside the capsule.
        clip: true
        maximumLength: 14
        onTextEdited: detail.check()
        Keys.onReturnPressed: detail.submit()
        Keys.onEnterPressed: detail.submit()
        Accessible.role: Accessible.EditableText
        Accessible.name: accessibleName
        font: Theme.mono(10.5, Font.Black)
        color: Qt.rgba(1, 1, 1, 0.92)
        selectionColor: "#0066ff"
        selectedTextColor: "#090909"
        selectByMouse: true
        verticalAlignment: TextInput.AlignVCenter
        leftPadding: 6
        rightPadding: suffixText.implicitWidth + 8
        topPadding: 3
        bottomPadding: 3
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        StyledShape {
            anchors.fill: parent
            z: -1
            kind: StyledShape.Capsule
            fills: [{ color: Qt.rgba(1, 1, 1, 0.06) }]
            strokeColors: [Qt.rgba(1, 1, 1, field.activeFocus ? 0.35 : 0.14)]
        }
        // The field takes the pointer's hover: no tooltip of what lies under the card.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
        Text {
            id: suffixText
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: field.suffix
            font: Theme.rounded(8.5, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.64)
        }
    }
}
