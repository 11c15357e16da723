// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Asks the owner to clear the alert log (the owner confirms first). When
// space is short it shows only its icon; its name stays for screen readers.
TapBox {
    id: button
    property bool compact: false
    // The width with its text shown.
    readonly property real fullWidth: metrics.advanceWidth + 16 + 4 + 14
    text: L.t("clear_logs")
    toolTip: compact ? text : ""
    implicitWidth: content.implicitWidth + 14
    implicitHeight: 26
    radius: 6
    fill: FW.surfaceHi
    borderColor: FW.stroke
    TextMetrics {
        id: metrics
        font.pixelSize: 12
        text: button.text
    }
    contentItem: Item {
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 4
            Icon {
                name: "delete_sweep"
                color: FW.textDim
                size: 16
            }
            Text {
                visible: !button.compact
                text: button.text
                color: FW.textDim
                font.pixelSize: 12
            }
        }
    }
}
