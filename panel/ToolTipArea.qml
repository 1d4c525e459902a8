// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel

// Shows a tooltip while the pointer rests on the parent item. Only one tooltip exists at a time:
// it is made when the pointer enters and dropped when it leaves. The area is itself the loader
// of its tooltip: there are several in every row.
Loader {
    id: area

    property string text
    // True while a nested control shows a tooltip of its own.
    property bool suppressed: false
    // A reading's key: the tooltip also shows its history.
    property string historyKey
    property color accent: Theme.cyan
    readonly property bool hovered: hover.hovered

    anchors.fill: parent

    // A press on what it belongs to hides it until the pointer comes back.
    property bool dismissed: false
    // The control's own press, bound by the control.
    property bool pressed: false
    onPressedChanged: if (pressed) dismissed = true

    active: hover.hovered && !area.dismissed && !area.suppressed && area.text.length > 0
    sourceComponent: area.historyKey.length > 0 ? rowTip : plainTip

    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) area.dismissed = false
    }


    Component {
        id: plainTip
        Item {
            PanelToolTip {
                target: area
                text: area.text
            }
        }
    }

    Component {
        id: rowTip
        Item {
            RowToolTip {
                target: area
                text: area.text
                historyKey: area.historyKey
                accent: area.accent
            }
        }
    }
}
