import QtQuick
import Kelvane.Panel
import QtQuick.Controls.Basic

// The scrolling list of section cards, built lazily.
ListView {
    id: list

    signal rowDoubleClicked(string key)
    signal rowHideClicked(string key)
    signal rowDetailClicked(string key)

    clip: true
    spacing: 10
    topMargin: 12
    bottomMargin: 12
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 400

    ScrollBar.vertical: ScrollBar {
        id: bar
        policy: ScrollBar.AsNeeded
        width: 9
        padding: 2
        contentItem: Rectangle {
            implicitWidth: 5
            radius: width / 2
            color: Qt.rgba(1, 1, 1, bar.pressed ? 0.42 : (bar.active || bar.hovered ? 0.32 : 0.18))
        }
        background: Item {}
    }

    delegate: SensorSectionCard {
        x: 12
        width: ListView.view.width - 24
        onRowDoubleClicked: key => list.rowDoubleClicked(key)
        onRowHideClicked: key => list.rowHideClicked(key)
        onRowDetailClicked: key => list.rowDetailClicked(key)
    }
}
