// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// No data source: the warning symbol and the store's status message, verbatim.
Column {
    id: view

    property string message
    property real maximumWidth: 380

    spacing: 12

    SymbolText {
        anchors.horizontalCenter: parent.horizontalCenter
        symbol: "exclamationmark.triangle.fill"
        size: 32
        color: Theme.alpha(Theme.orange, 0.85)
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, view.maximumWidth)
        text: view.message
        textFormat: Text.PlainText
        font: Theme.rounded(12, Font.Bold)
        color: Qt.rgba(1, 1, 1, 0.7)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
