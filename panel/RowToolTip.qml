// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// A row's tooltip: its texts, then the reading's recent history.
FloatingTip {
    id: tip

    property string historyKey
    property color accent: Theme.cyan
    readonly property var info: {
        if (!panel) return ({});
        panel.historyRevision;
        return panel.detail(historyKey);
    }

    padding: 8
    contentWidth: 236
    contentHeight: column.implicitHeight

    Column {
        id: column
        width: 236
        spacing: 7

        Text {
            width: 236
            text: tip.text
            // Tooltips name sensors by their labels: never markup.
            textFormat: Text.PlainText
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
}
