// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// A small framed button holding a short text.
TapBox {
    id: button
    implicitWidth: Math.max(32, label.implicitWidth + 16)
    implicitHeight: 32
    fill: FW.surfaceHi
    borderColor: FW.stroke
    contentItem: Text {
        id: label
        text: button.text
        color: FW.textDim
        font.bold: true
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
