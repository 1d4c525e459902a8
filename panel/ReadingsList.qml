// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The scrolling list of section cards, built lazily.
ListView {
    id: list

    signal rowDoubleClicked(string key)
    signal rowHideClicked(string key)
    signal rowDetailClicked(string key)

    // The keyboard's row, and whether it is marked (while the keyboard acts on the rows).
    property string currentKey
    property bool markCurrent: activeFocus

    // Scrolls so that the row of `key` is wholly in view.
    function reveal(key) {
        const place = panel.rowPlace(key);
        if (place.length !== 2) return;
        positionViewAtIndex(place[0], ListView.Contain);
        const card = itemAtIndex(place[0]);
        if (!card) return;
        const row = card.rowItem(place[1]);
        if (!row) return;
        const top = row.mapToItem(contentItem, 0, 0).y - 4;
        const bottom = top + row.height + 8;
        if (top < contentY) contentY = top;
        else if (bottom > contentY + height) contentY = bottom - height;
    }
    // How many rows a page holds, for Page Up and Page Down.
    readonly property int pageRows: Math.max(1, Math.floor(height / 44) - 1)

    Accessible.role: Accessible.List
    Accessible.name: "Readings"
    clip: true
    spacing: 10
    topMargin: 12
    bottomMargin: 12
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 400

    // The scroll bar: a thin handle at the right edge, brighter while the list moves, while
    // hovered and while pressed. Dragging the handle scrolls; a press on the track puts the
    // handle's middle under the pointer.
    Item {
        id: bar
        objectName: "readingsScrollBar"
        parent: list
        x: list.width - width
        width: 9
        height: list.height

        readonly property real padding: 2
        readonly property real size: Math.max(0, Math.min(list.visibleArea.heightRatio, 1))
        readonly property real position: list.visibleArea.yPosition
        // The handle is never shorter than the bar is wide.
        readonly property real minimumSize: width / height
        readonly property bool pressed: track.pressed
        readonly property bool hovered: track.containsMouse
        readonly property bool active: list.movingVertically || pressed || hovered
        readonly property real available: height - 2 * padding
        // The handle's position and size along the bar, the minimum size and overshoot applied.
        readonly property real visualPosition: {
            let p = position;
            if (minimumSize > size && size !== 1.0) p = p / (1.0 - size) * (1.0 - minimumSize);
            return Math.max(0, Math.min(p, Math.max(0, 1.0 - visualSize)));
        }
        readonly property real visualSize: {
            let p = position;
            if (minimumSize > size && size !== 1.0) p = p / (1.0 - size) * (1.0 - minimumSize);
            return Math.max(0, Math.min(Math.max(size, minimumSize) + Math.min(0, p), Math.max(0, 1.0 - p)));
        }
        property real offset: 0

        // From a handle position to a length along the track, the minimum size undone.
        function logical(value) {
            return minimumSize > size && minimumSize !== 1.0 ? value * (1.0 - size) / (1.0 - minimumSize) : value;
        }
        function positionAt(y) {
            return logical(y - padding) / available;
        }
        function scrollTo(value) {
            const ratio = list.visibleArea.heightRatio;
            if (!(ratio > 0)) return;
            const extent = list.height / ratio;
            const start = list.visibleArea.yPosition * extent - list.contentY;
            const y = value * extent - start;
            if (!isNaN(y) && Math.abs(y - list.contentY) > 1e-9) list.contentY = y;
        }
        function dragTo(y) {
            scrollTo(Math.max(0, Math.min(positionAt(y) - offset, 1.0 - size)));
        }

        Rectangle {
            x: bar.padding
            y: bar.padding + bar.visualPosition * bar.available
            width: bar.width - 2 * bar.padding
            height: bar.available * bar.visualSize
            radius: width / 2
            color: Qt.rgba(1, 1, 1, bar.pressed ? 0.42 : (bar.active || bar.hovered ? 0.32 : 0.18))
        }

        MouseArea {
            id: track
            anchors.fill: parent
            hoverEnabled: true
            preventStealing: true
            onPressed: mouse => {
                bar.offset = bar.positionAt(mouse.y) - bar.position;
                const extent = Math.max(bar.size, bar.logical(bar.minimumSize));
                if (bar.offset < 0 || bar.offset > extent) bar.offset = extent / 2;
                bar.dragTo(mouse.y);
            }
            onPositionChanged: mouse => {
                if (pressed) bar.dragTo(mouse.y);
            }
            onReleased: mouse => {
                if (mouse.y >= bar.padding && mouse.y < bar.height - bar.padding) bar.dragTo(mouse.y);
                bar.offset = 0;
            }
        }
    }

    delegate: SensorSectionCard {
        x: 12
        width: ListView.view.width - 24
        currentKey: list.currentKey
        keyboardShown: list.markCurrent
        onRowDoubleClicked: key => list.rowDoubleClicked(key)
        onRowHideClicked: key => list.rowHideClicked(key)
        onRowDetailClicked: key => list.rowDetailClicked(key)
    }
}
