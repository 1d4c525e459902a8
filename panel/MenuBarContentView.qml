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

    implicitWidth: 462
    implicitHeight: 690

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

            ReadingsList {
                objectName: "readingsList"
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
                onRowDetailClicked: key => root.detailKey = key
            }

            // Made when opened, dropped when closed: the list costs nothing for it.
            Loader {
                objectName: "detailLoader"
                anchors.fill: parent
                active: root.detailKey.length > 0 && root.contentState === "list"
                sourceComponent: ReadingDetail {
                    key: root.detailKey
                    onClosed: root.detailKey = ""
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
