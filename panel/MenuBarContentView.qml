// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import QtQuick.Layouts

// The panel hosted in the popover: header, content area (loading, unavailable, empty or the
// list of sections) and footer over the metal background. `panel` is the PanelModel that
// loadPanel puts in the root context.
Item {
    id: root

    readonly property string contentState: panel.contentState
    readonly property bool showAbout: header.showAbout
    // The reading whose detail is open; empty while none is.
    property string detailKey
    // The keyboard's row, and its place when it went (hidden, filtered out).
    property string focusKey
    property int focusIndex: 0
    readonly property bool layerOpen: detailKey.length > 0 || showAbout

    implicitWidth: 462
    implicitHeight: 690

    function focusRow(index) {
        const keys = panel.rowKeys;
        if (keys.length === 0) {
            focusKey = "";
            return;
        }
        focusIndex = Math.max(0, Math.min(index, keys.length - 1));
        focusKey = keys[focusIndex];
        readings.reveal(focusKey);
    }
    function moveFocus(delta) {
        const at = panel.rowKeys.indexOf(focusKey);
        focusRow(at < 0 ? 0 : at + delta);
    }
    function openDetail(key) {
        if (key.length === 0) return;
        const i = panel.detail(key);
        if (i.numeric !== true) return;
        detailKey = key;
    }
    function closeDetail() {
        detailKey = "";
        readings.forceActiveFocus();
    }
    // Keys that act on the keyboard's row, from the list or from the filter field. True when used.
    function rowKey(event) {
        switch (event.key) {
        case Qt.Key_Up: moveFocus(-1); return true;
        case Qt.Key_Down: moveFocus(1); return true;
        case Qt.Key_PageUp: moveFocus(-readings.pageRows); return true;
        case Qt.Key_PageDown: moveFocus(readings.pageRows); return true;
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (focusKey.length > 0) panel.toggleReading(focusKey);
            return true;
        case Qt.Key_Menu:
            openDetail(focusKey);
            return true;
        }
        return false;
    }
    // Each opening starts from the list, its first row under the keyboard.
    function resetLayers() {
        detailKey = "";
        header.closeAbout();
        panel.filterText = "";
        readings.positionViewAtBeginning();
        focusRow(0);
    }

    Connections {
        target: panel
        function onShownChanged() {
            root.resetLayers();
            if (panel.shown) readings.forceActiveFocus();
        }
        // A new filter puts the keyboard on its first match.
        function onFilterTextChanged() {
            root.focusRow(0);
        }
        // A row that went (hidden, filtered out) hands the keyboard to the one now in its place.
        function onRowKeysChanged() {
            const at = panel.rowKeys.indexOf(root.focusKey);
            if (at >= 0) root.focusIndex = at;
            else root.focusRow(root.focusIndex);
        }
    }
    Component.onCompleted: {
        focusRow(0);
        readings.forceActiveFocus();
    }

    // Escape closes the innermost layer first; with none open it goes on to the popover, which closes.
    // Letters typed anywhere but in a field filter the rows.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            if (root.detailKey.length > 0) root.closeDetail();
            else if (root.showAbout) header.closeAbout();
            else if (panel.filterText.length > 0) {
                panel.filterText = "";
                readings.forceActiveFocus();
            } else {
                event.accepted = false;
                return;
            }
            event.accepted = true;
            return;
        }
        const typed = event.text;
        if (!root.layerOpen && typed.length === 1 &&
            (typed.toLowerCase() !== typed.toUpperCase() || "0123456789_-/.".indexOf(typed) >= 0) &&
            !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
            header.startFilter(typed);
            event.accepted = true;
            return;
        }
        event.accepted = false;
    }

    MenuMetalBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PanelHeader {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 14
            Layout.bottomMargin: 10
            hasDonation: panel.hasDonation
            hasContact: panel.hasContact
            onFilterKey: event => { event.accepted = root.rowKey(event); }
            onFilterDone: readings.forceActiveFocus()
            contactLabel: panel.contactLabel
            onDonationClicked: panel.openDonation()
            onContactClicked: panel.openContact()
        }

        MetalDivider {
            id: topDivider
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }

        // Only the system's own readings: say so, and what would show the hardware's (as `sensors` does).
        Text {
            objectName: "sensorHint"
            visible: text !== "" && root.contentState === "list"
            text: panel.sensorHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c8ccd4"
            font.pixelSize: 11
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 4
        }

        // Choices that cannot be saved are said while it lasts, never lost in silence.
        Text {
            objectName: "preferencesProblem"
            visible: text !== ""
            text: panel.preferencesProblem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ffb35c"
            font.pixelSize: 11
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 4
        }

        Item {
            id: content
            objectName: "contentArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Made only while loading: the spinner's shapes are not loaded for a panel that never shows it.
            Loader {
                id: loading
                objectName: "loadingView"
                anchors.centerIn: parent
                visible: root.contentState === "loading"
                active: visible
                source: "LoadingView.qml"
                onLoaded: item.animating = Qt.binding(() => loading.visible && panel.shown)
            }

            // Made only while shown, as the loading view: their symbols and texts load faces of their own.
            Loader {
                objectName: "unavailableView"
                anchors.centerIn: parent
                visible: root.contentState === "unavailable"
                active: visible
                sourceComponent: UnavailableView {
                    maximumWidth: content.width - 40
                    message: panel.statusMessage
                }
            }

            Loader {
                objectName: "emptyView"
                anchors.centerIn: parent
                visible: root.contentState === "empty"
                active: visible
                sourceComponent: EmptyReadingsView {}
            }

            // Everything hidden, or nothing matching the filter: not the same as finding nothing.
            Loader {
                objectName: "hiddenView"
                anchors.centerIn: parent
                visible: root.contentState === "hidden" || root.contentState === "nomatch"
                active: visible
                sourceComponent: AllHiddenView {
                    filtered: root.contentState === "nomatch"
                    filterText: panel.filterText
                    onShowAll: panel.showAllReadings()
                }
            }

            ReadingsList {
                id: readings
                objectName: "readingsList"
                focus: true
                activeFocusOnTab: true
                currentKey: root.focusKey
                markCurrent: activeFocus || header.filtering
                anchors.fill: parent
                visible: root.contentState === "list"
                // Once the layout has first given the list an area, and from then on: rows made
                // before would be laid out twice, and the opening strip shows none of them.
                property bool placed: false
                readonly property bool hasArea: width > 0 && height > 0
                onHasAreaChanged: if (hasArea) placed = true
                Component.onCompleted: if (hasArea) placed = true
                model: placed ? panel.sections : null
                onRowDoubleClicked: key => panel.toggleReading(key)
                onRowHideClicked: key => panel.hideReading(key)
                onRowDetailClicked: key => root.openDetail(key)
                Keys.onPressed: event => {
                    if (root.rowKey(event)) {
                        event.accepted = true;
                        return;
                    }
                    switch (event.key) {
                    case Qt.Key_Home: root.focusRow(0); break;
                    case Qt.Key_End: root.focusRow(panel.rowKeys.length - 1); break;
                    case Qt.Key_Delete:
                        if (root.focusKey.length > 0) panel.hideReading(root.focusKey);
                        break;
                    case Qt.Key_Space: root.openDetail(root.focusKey); break;
                    default:
                        event.accepted = false;
                        return;
                    }
                    event.accepted = true;
                }
            }

            // Made when opened, dropped when closed: the list costs nothing for it.
            Loader {
                objectName: "detailLoader"
                anchors.fill: parent
                active: root.detailKey.length > 0 && root.contentState === "list"
                onLoaded: item.forceActiveFocus()
                sourceComponent: ReadingDetail {
                    key: root.detailKey
                    onClosed: root.closeDetail()
                }
            }
        }

        MetalDivider {
            id: bottomDivider
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }

        // Made once the panel reaches down to it, and kept: the opening strip shows the header only.
        // Named by its file, so that its views are not loaded before the first frame either.
        Loader {
            id: footer
            objectName: "footer"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            // Its top while the content area is empty, from the sizes above it, once all is made:
            // while the panel is being made, its size and the header's pass through others first.
            readonly property real emptyTop: header.Layout.topMargin + header.implicitHeight + header.Layout.bottomMargin +
                                             topDivider.implicitHeight + bottomDivider.implicitHeight + Layout.topMargin
            readonly property bool inView: made && root.height > emptyTop
            property bool made: false
            property bool reached: false
            onInViewChanged: if (inView) reached = true
            Component.onCompleted: made = true
            active: reached
            source: "PanelFooter.qml"
        }
    }

    // While the About popover is open, a press anywhere outside it only closes it; the second
    // press of a double-click that closed it is swallowed too.
    MouseArea {
        objectName: "aboutDismissArea"
        anchors.fill: parent
        z: 1000
        visible: root.showAbout || afterDismiss.running
        // Nothing under the popover is hovered or scrolled either.
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
        onPressed: {
            if (root.showAbout) {
                header.closeAbout();
                afterDismiss.restart();
            }
        }

        Timer {
            id: afterDismiss
            interval: Qt.styleHints.mouseDoubleClickInterval
        }
    }
}
