// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import QtQuick.Shapes

// First load: a spinning ring and the scanning text.
Column {
    id: view

    // Spins only while someone can see it.
    property bool animating: visible

    spacing: 12

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 22
        height: 22

        Shape {
            id: ring
            anchors.fill: parent
            ShapePath {
                strokeColor: Qt.rgba(1, 1, 1, 0.12)
                strokeWidth: 2.5
                fillColor: "transparent"
                PathAngleArc { centerX: 11; centerY: 11; radiusX: 9; radiusY: 9; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: Qt.rgba(1, 1, 1, 0.62)
                strokeWidth: 2.5
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc { centerX: 11; centerY: 11; radiusX: 9; radiusY: 9; startAngle: -90; sweepAngle: 100 }
            }
            RotationAnimation on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: view.animating
            }
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: Theme.loadingText
        font: Theme.rounded(12, Font.Bold)
        color: Qt.rgba(1, 1, 1, 0.68)
    }
}
