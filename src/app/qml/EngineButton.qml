// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// Starts or stops the engine. While a start or stop runs it shows a spinner
// and "Working…" and ignores taps.
TapBox {
    id: button
    property bool running: false
    property bool busy: false
    signal startRequested()
    signal stopRequested()

    readonly property var look: ViewLogic.engineButton(running, busy)
    readonly property color tone: look.accent ? FW.green : FW.textDim

    text: look.label
    // As wide as its widest label, so the top bar never shifts when the
    // label changes.
    implicitWidth: labelMetrics.height * 0 + Math.ceil(Math.max(labelMetrics.advanceWidth("Start protection"),
                                      labelMetrics.advanceWidth("Stop"),
                                      labelMetrics.advanceWidth("Working\u2026"))) + 18 + row.spacing + 24
    implicitHeight: 34
    fill: look.accent ? Qt.rgba(FW.green.r, FW.green.g, FW.green.b, 0.14) : FW.surfaceHi
    borderColor: look.accent ? FW.green : FW.stroke

    onClicked: {
        if (!look.tappable)
            return
        if (running)
            stopRequested()
        else
            startRequested()
    }

    FontMetrics {
        id: labelMetrics
        font.pixelSize: 13
        font.bold: true
        font.family: label.font.family
    }

    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6
            BusyIndicator {
                objectName: "spinner"
                visible: button.look.spinner
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                padding: 0
                palette.dark: button.tone
            }
            Icon {
                objectName: "mark"
                visible: !button.look.spinner
                name: button.look.icon
                color: button.tone
                size: 18
            }
            Text {
                id: label
                objectName: "label"
                text: button.look.label
                color: button.tone
                font.pixelSize: 13
                font.bold: true
            }
        }
    }
}
