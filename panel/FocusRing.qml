// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The keyboard's mark on the control that has it: a bright outline just outside its parent.
Rectangle {
    property bool shown: parent ? parent.activeFocus : false
    property real inset: -2

    anchors.fill: parent
    anchors.margins: inset
    visible: shown
    color: "transparent"
    radius: Math.min(width, height) / 2
    border.width: 2
    border.color: Theme.alpha(Theme.cyan, 0.95)
    Accessible.ignored: true
}
