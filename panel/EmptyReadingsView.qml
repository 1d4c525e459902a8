// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The SMC answered but no reading has a value (or all are hidden).
Column {
    spacing: 11

    SymbolText {
        anchors.horizontalCenter: parent.horizontalCenter
        symbol: "line.3.horizontal.decrease.circle"
        size: 34
        color: Qt.rgba(1, 1, 1, 0.38)
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "No sensor with a real value was found"
        font: Theme.rounded(13, Font.Black)
        color: Qt.rgba(1, 1, 1, 0.8)
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 300)
        text: Theme.emptyHint
        font: Theme.rounded(11, Font.DemiBold)
        color: Qt.rgba(1, 1, 1, 0.62)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
