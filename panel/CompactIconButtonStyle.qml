// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The small capsule buttons of the height group: one symbol on a 22 x 19 capsule.
Item {
    id: button

    property string symbol
    property string toolTip
    readonly property bool pressed: mouse.pressed
    signal clicked()

    implicitWidth: 22
    implicitHeight: 19
    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.onPressAction: button.clicked()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    StyledShape {
        anchors.fill: parent
        anchors.margins: -overhang
        kind: StyledShape.Capsule
        fills: [{ color: Qt.rgba(1, 1, 1, button.pressed ? 0.15 : 0.085) }]
        strokeColors: [Qt.rgba(1, 1, 1, 0.16)]
    }

    SymbolText {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 10.5
        color: Qt.rgba(1, 1, 1, button.pressed ? 0.7 : 0.92)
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
