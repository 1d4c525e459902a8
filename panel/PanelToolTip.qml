// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The panel's tooltip: dark, small, wrapping long texts.
FloatingTip {
    id: tip

    padding: 7
    contentWidth: Math.min(label.implicitWidth, 280)
    contentHeight: label.implicitHeight

    Text {
        id: label
        width: tip.contentWidth
        text: tip.text
        // Tooltips name sensors by their labels: never markup.
        textFormat: Text.PlainText
        font: Theme.rounded(10.5, Font.Bold)
        color: Theme.alpha("white", 0.9)
        wrapMode: Text.Wrap
    }
}
