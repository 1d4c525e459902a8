// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// Every reading is hidden by the user, or the filter matches none: says so, with the way back.
Column {
    id: view

    property bool filtered: false
    property string filterText
    signal showAll()

    spacing: 11

    SymbolText {
        anchors.horizontalCenter: parent.horizontalCenter
        symbol: view.filtered ? "line.3.horizontal.decrease.circle" : "eye"
        size: 34
        color: Qt.rgba(1, 1, 1, 0.5)
    }

    Text {
        objectName: "hiddenTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 320)
        text: view.filtered ? "No reading matches \u201C" + view.filterText + "\u201D" : "Every reading is hidden"
        textFormat: Text.PlainText
        font: Theme.rounded(13, Font.Black)
        color: Qt.rgba(1, 1, 1, 0.8)
        elide: Text.ElideMiddle
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 300)
        text: view.filtered ? "The filter looks at names, chips and keys. Escape clears it."
                            : "Hidden readings stay out of the list until they are shown again."
        font: Theme.rounded(11, Font.DemiBold)
        color: Qt.rgba(1, 1, 1, 0.62)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    MenuFooterButtonStyle {
        objectName: "hiddenShowAll"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !view.filtered
        symbol: "eye"
        title: "Show all"
        onClicked: view.showAll()
    }
}
