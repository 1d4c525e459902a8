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

    active: hover.hovered && !area.suppressed && area.text.length > 0
    sourceComponent: area.historyKey.length > 0 ? rowTip : plainTip

    HoverHandler {
        id: hover
    }

    Component {
        id: plainTip
        Item {
            PanelToolTip {
                parent: area
                text: area.text
                visible: true
            }
        }
    }

    Component {
        id: rowTip
        Item {
            RowToolTip {
                parent: area
                text: area.text
                historyKey: area.historyKey
                accent: area.accent
                visible: true
            }
        }
    }
}
