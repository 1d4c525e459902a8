// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// A small two-line toggle on a capsule: check mark, title and subtitle, tinted while on.
Item {
    id: button

    property string title
    property string subtitle
    property color tint: "white"
    property bool isOn: false
    property string toolTip
    // What a screen reader calls it, where the title is a symbol.
    property string accessibleName: title
    signal clicked()

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 10
    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: isOn
    Accessible.onPressAction: button.clicked()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    StyledShape {
        anchors.fill: parent
        anchors.margins: -overhang
        kind: StyledShape.Capsule
        fills: [{ color: button.isOn ? Theme.alpha(button.tint, 0.15) : Qt.rgba(1, 1, 1, 0.035) }]
        strokeColors: [button.isOn ? Theme.alpha(button.tint, 0.25) : Qt.rgba(1, 1, 1, 0.075)]
    }

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 5

        SymbolText {
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.isOn ? "checkmark.circle.fill" : "circle"
            size: 10
            color: button.isOn ? Theme.alpha(button.tint, 0.95) : Qt.rgba(1, 1, 1, 0.5)
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Text {
                text: button.title
                font: Theme.rounded(9.2, Font.Black)
                color: Qt.rgba(1, 1, 1, button.isOn ? 0.9 : 0.68)
            }
            Text {
                text: button.subtitle
                font: Theme.rounded(7.8, Font.Black)
                color: Qt.rgba(1, 1, 1, button.isOn ? 0.7 : 0.6)
            }
        }
    }

    FocusRing {}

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
