// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Asks the owner to clear the alert log (the owner confirms first).
TapBox {
    id: button
    text: L.t("clear_logs")
    implicitWidth: content.implicitWidth + 14
    implicitHeight: 26
    radius: 6
    fill: FW.surfaceHi
    borderColor: FW.stroke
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
                text: button.text
                color: FW.textDim
                font.pixelSize: 12
            }
        }
    }
}
