// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// A reading's last 15 minutes as a graph, with the present value and the lowest and
// highest since the program started. `info` is the panel's detail() of the reading.
Column {
    id: summary

    property string key
    property var info: ({})
    property color accent: Theme.cyan
    property real graphHeight: 44
    // The panel model; it may go before a closing tooltip does.
    readonly property var model: typeof panel !== "undefined" ? panel : null

    spacing: 4

    Item {
        width: parent.width
        height: summary.graphHeight

        StyledShape {
            anchors.fill: parent
            radius: 6
            fills: [{ color: Qt.rgba(0, 0, 0, 0.22) }]
            strokeColors: [Qt.rgba(1, 1, 1, 0.08)]
        }
        HistoryGraph {
            objectName: "historyGraph"
            anchors.fill: parent
            anchors.margins: 3
            panel: summary.model
            key: summary.key
            color: summary.accent
            revision: summary.model ? summary.model.historyRevision : 0
        }
        Text {
            anchors.centerIn: parent
            visible: summary.info.hasHistory !== true
            text: "No history yet"
            font: Theme.rounded(9, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.64)
        }
    }

    // The time the graph spans.
    Item {
        width: parent.width
        height: spanStart.implicitHeight
        Accessible.ignored: true

        Text {
            id: spanStart
            objectName: "graphSpanStart"
            anchors.left: parent.left
            anchors.leftMargin: 3
            text: "\u221215 min"
            font: Theme.mono(7.5, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.66)
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 3
            text: "now"
            font: Theme.mono(7.5, Font.Bold)
            color: Qt.rgba(1, 1, 1, 0.66)
        }
    }

    Row {
        spacing: 10
        Accessible.role: Accessible.StaticText
        Accessible.name: "Now " + (summary.info.current || "") + ", minimum " + (summary.info.minimum || "none") +
                         ", maximum " + (summary.info.maximum || "none")

        Repeater {
            model: [
                { label: "NOW", value: summary.info.current || "" },
                { label: "MIN", value: summary.info.minimum || "\u2013" },
                { label: "MAX", value: summary.info.maximum || "\u2013" }
            ]
            delegate: Row {
                required property var modelData
                spacing: 4

                Text {
                    anchors.baseline: figure.baseline
                    text: modelData.label
                    font: Theme.rounded(7, Font.Black)
                    color: Qt.rgba(1, 1, 1, 0.68)
                }
                Text {
                    id: figure
                    objectName: "stat" + modelData.label
                    text: modelData.value
                    textFormat: Text.PlainText
                    font: Theme.mono(10, Font.Black, modelData.label === "NOW" && summary.info.implausible === true)
                    color: Qt.rgba(1, 1, 1, 0.86)
                }
            }
        }
    }

    Text {
        objectName: "notAnsweringText"
        width: parent.width
        visible: text.length > 0
        text: summary.info.notAnsweringText || ""
        textFormat: Text.PlainText
        font: Theme.rounded(9, Font.Black)
        color: Theme.textTint(Theme.orange, 0.95)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // What the minimum and maximum leave out: time the reading was not read.
    Text {
        objectName: "unwatchedText"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: parent.width
        visible: text.length > 0
        text: summary.info.unwatchedText || ""
        textFormat: Text.PlainText
        font: Theme.rounded(8.5, Font.Bold)
        color: Theme.textTint(Theme.orange, 0.9)
        wrapMode: Text.Wrap
    }
}
