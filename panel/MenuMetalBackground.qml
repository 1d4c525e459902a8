// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// The layered, always dark background of the whole panel, clipped to its rounded rectangle
// (square in a window the window manager frames).
StyledShape {
    kind: StyledShape.RoundedRect
    radius: panel.framed ? 0 : 18
    fills: [
        { color: Qt.rgba(0.025, 0.026, 0.03, 1) },
        { colors: [Qt.rgba(0.2, 0.22, 0.24, 0.7), Qt.rgba(0.05, 0.055, 0.065, 0.88), Qt.rgba(0, 0, 0, 0.92)],
          start: Qt.point(0, 0), end: Qt.point(1, 1) },
        { colors: [Theme.alpha(Theme.cyan, 0.12), Theme.alpha(Theme.cyan, 0)],
          center: Qt.point(0, 0), startRadius: 12, endRadius: 310 },
        { colors: [Theme.alpha(Theme.purple, 0.16), Theme.alpha(Theme.purple, 0)],
          center: Qt.point(1, 1), startRadius: 20, endRadius: 270 },
        { colors: [Qt.rgba(1, 1, 1, 0.05), Qt.rgba(1, 1, 1, 0), Qt.rgba(0, 0, 0, 0.24)],
          start: Qt.point(0, 0), end: Qt.point(0, 1) }
    ]
    strokeColors: [Qt.rgba(1, 1, 1, 0.3), Qt.rgba(1, 1, 1, 0.1), Qt.rgba(0, 0, 0, 0.25)]
    strokeStart: Qt.point(0, 0)
    strokeEnd: Qt.point(1, 1)
    strokeWidth: 1
    clipStroke: true
}
