// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import "Placement.js" as Placement

// The frame of the panel's tooltips: a dark box above the whole scene, under the item it
// belongs to (above it where there is no room below), shown after the pointer has rested
// there a moment. A press on the box closes it until the pointer comes back.
Item {
    id: tip
    objectName: "toolTip"
    Accessible.role: Accessible.ToolTip
    Accessible.name: text

    // The item the tooltip belongs to.
    property Item target
    property string text
    property real padding: 7
    property real contentWidth
    property real contentHeight
    default property alias content: body.data

    function dismiss() {
        visible = false;
        delay.stop();
    }

    parent: target ? target.Window.contentItem : null
    z: 1000001
    visible: false
    width: contentWidth + 2 * padding
    height: contentHeight + 2 * padding

    readonly property point placed: target && parent
        ? Placement.place(target, (target.width - width) / 2, target.height + 4, width, height, 6, true,
                          target.Window.width, target.Window.height)
        : Qt.point(0, 0)
    x: placed.x
    y: placed.y

    Timer {
        id: delay
        interval: 650
        running: true
        onTriggered: tip.visible = true
    }


    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(0.1, 0.105, 0.12, 0.97)
        border.width: 1
        border.color: Theme.alpha("white", 0.16)
    }

    // A press on the box closes it and goes on to what lies under it, as the pointer's hover does.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: mouse => {
            tip.dismiss();
            mouse.accepted = false;
        }
    }

    Item {
        id: body
        x: tip.padding
        y: tip.padding
        width: tip.contentWidth
        height: tip.contentHeight
    }
}
