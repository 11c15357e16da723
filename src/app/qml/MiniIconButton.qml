// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// A small framed button holding one icon; its name shows as a tooltip.
TapBox {
    id: button
    property string glyph
    toolTip: text
    implicitWidth: 32
    implicitHeight: 32
    fill: FW.surfaceHi
    borderColor: FW.stroke
    contentItem: Icon {
        name: button.glyph
        color: FW.textDim
        size: 18
    }
}
