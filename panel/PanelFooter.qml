// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Kelvane.Panel
import QtQuick.Layouts

// Settings row (window mode, sampling speed, manual height) above the actions row.
ColumnLayout {
    id: footer

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 10

        CompactCheckButton {
            objectName: "dynamicToggle"
            title: "Dynamic"
            subtitle: "vertical"
            tint: Theme.purple
            isOn: panel.dynamicMode
            toolTip: panel.windowModeToolTip
            onClicked: panel.toggleDisplayMode()
        }

        CompactCheckButton {
            objectName: "fastToggle"
            title: "Fast"
            subtitle: "1s"
            tint: Theme.cyan
            isOn: panel.fastSampling
            toolTip: panel.samplingToolTip
            onClicked: panel.toggleSamplingRate()
        }

        CompactCheckButton {
            objectName: "fahrenheitToggle"
            title: "\u00B0F"
            subtitle: "unit"
            accessibleName: "Degrees Fahrenheit"
            tint: Theme.orange
            isOn: panel.fahrenheit
            toolTip: panel.temperatureToolTip
            onClicked: panel.toggleTemperatureUnit()
        }

        Item {
            Layout.fillWidth: true
        }

        Row {
            spacing: 5

            CompactIconButtonStyle {
                objectName: "decreaseHeight"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "minus"
                toolTip: "Decrease height"
                onClicked: panel.decreaseHeight()
            }
            Text {
                objectName: "heightReadout"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(28, implicitWidth)
                text: panel.heightText
                font: Theme.mono(8.5, Font.Black)
                color: Qt.rgba(1, 1, 1, 0.64)
                horizontalAlignment: Text.AlignHCenter
            }
            CompactIconButtonStyle {
                objectName: "resetHeight"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.counterclockwise"
                toolTip: "Reset height"
                onClicked: panel.resetHeight()
            }
            CompactIconButtonStyle {
                objectName: "increaseHeight"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "plus"
                toolTip: "Increase height"
                onClicked: panel.increaseHeight()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 12

        MenuFooterButtonStyle {
            objectName: "loginButton"
            symbol: panel.runAtLogin ? "checkmark.square.fill" : "square"
            title: "Login"
            toolTip: panel.loginToolTip
            onClicked: panel.toggleLogin()
        }
        MenuFooterButtonStyle {
            objectName: "refreshButton"
            symbol: "arrow.clockwise"
            title: "Refresh"
            onClicked: panel.refresh()
        }
        MenuFooterButtonStyle {
            objectName: "copyButton"
            symbol: copiedTimer.running ? "checkmark.circle.fill" : "doc.on.doc"
            // Said for a moment once the snapshot is on the clipboard.
            title: copiedTimer.running ? "Copied" : "Copy"
            onClicked: panel.copySnapshot()

            Timer {
                id: copiedTimer
                interval: 1500
            }
            Connections {
                target: panel
                function onCopied() { copiedTimer.restart(); }
            }
        }
        MenuFooterButtonStyle {
            objectName: "showAllButton"
            visible: panel.hasHiddenReadings
            symbol: "eye"
            title: "ShowAll"
            toolTip: "Show all hidden properties again"
            onClicked: panel.showAllReadings()
        }
        Item {
            Layout.fillWidth: true
        }
        MenuFooterButtonStyle {
            objectName: "quitButton"
            symbol: "xmark.square"
            title: "Quit"
            onClicked: panel.quit()
        }
    }
}
