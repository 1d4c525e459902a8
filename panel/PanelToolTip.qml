import QtQuick
import Kelvane.Panel
import QtQuick.Controls.Basic

// The panel's tooltip: dark, small, wrapping long texts.
ToolTip {
    id: tip

    delay: 650
    timeout: -1
    margins: 6
    padding: 7
    y: parent ? parent.height + 4 : 0
    x: parent ? (parent.width - width) / 2 : 0
    contentWidth: Math.min(label.implicitWidth, 280)

    contentItem: Text {
        id: label
        text: tip.text
        font: Theme.rounded(10.5, Font.Bold)
        color: Theme.alpha("white", 0.9)
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        radius: 6
        color: Qt.rgba(0.1, 0.105, 0.12, 0.97)
        border.width: 1
        border.color: Theme.alpha("white", 0.16)
    }
}
