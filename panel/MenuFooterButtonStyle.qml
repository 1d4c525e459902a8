// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The labelled action buttons of the footer: symbol and title, no background; the whole
// label frame is clickable.
Item {
    id: button

    property string symbol
    property string title
    property string toolTip
    readonly property bool pressed: mouse.pressed
    readonly property color tint: Qt.rgba(1, 1, 1, pressed ? 0.6 : 0.8)
    signal clicked()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.clicked()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    Row {
        id: label
        spacing: 4

        SymbolText {
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.symbol
            size: 11
            color: button.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            font: Theme.rounded(11, Font.ExtraBold)
            color: button.tint
        }
    }

    FocusRing {
        inset: -3
        radius: 5
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }

    ToolTipArea {
        pressed: mouse.pressed
        text: button.toolTip
    }
}
