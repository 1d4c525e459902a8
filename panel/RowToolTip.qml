import QtQuick
import Kelvane.Panel
import QtQuick.Controls.Basic

// A row's tooltip: its texts, then the reading's recent history.
ToolTip {
    id: tip

    property string historyKey
    property color accent: Theme.cyan
    readonly property var info: {
        if (!panel) return ({});
        panel.historyRevision;
        return panel.detail(historyKey);
    }

    delay: 650
    timeout: -1
    margins: 6
    padding: 8
    y: parent ? parent.height + 4 : 0
    x: parent ? (parent.width - width) / 2 : 0
    contentWidth: 236

    contentItem: Column {
        spacing: 7

        Text {
            width: 236
            text: tip.text
            font: Theme.rounded(10.5, Font.Bold)
            color: Theme.alpha("white", 0.9)
            wrapMode: Text.Wrap
        }
        HistorySummary {
            width: 236
            visible: tip.info.numeric === true
            key: tip.historyKey
            info: tip.info
            accent: tip.accent
            graphHeight: 40
        }
    }

    background: Rectangle {
        radius: 6
        color: Qt.rgba(0.1, 0.105, 0.12, 0.97)
        border.width: 1
        border.color: Theme.alpha("white", 0.16)
    }
}
