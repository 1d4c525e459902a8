// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The application tile of the header: the artwork on a small glassy tile. Static.
Item {
    id: icon

    implicitWidth: 34
    implicitHeight: 34
    Accessible.role: Accessible.Graphic
    Accessible.name: "Kelvane"

    StyledShape {
        anchors.fill: parent
        anchors.margins: -overhang
        radius: 10
        fills: [{ colors: [Qt.rgba(1, 1, 1, 0.16), Qt.rgba(1, 1, 1, 0.052), Qt.rgba(0, 0, 0, 0.28)],
                  start: Qt.point(0, 0), end: Qt.point(1, 1) }]
        strokeColors: [Qt.rgba(1, 1, 1, 0.18)]
        shadowColor: Theme.alpha(Theme.red, 0.14)
        shadowRadius: 3
    }

    ArtworkImage {
        anchors.fill: parent
        anchors.margins: 4
        source: Theme.aboutIcon
    }
}
