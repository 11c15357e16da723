// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// A small action button tinted and framed in its colour.
TapBox {
    id: action
    property string label
    property color color: FW.grey
    property string glyph

    text: label
    implicitWidth: content.implicitWidth + 16
    implicitHeight: 26
    radius: 6
    fill: Qt.rgba(color.r, color.g, color.b, 0.12)
    borderColor: color
    contentItem: Item {
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 4
            Icon {
                name: action.glyph
                color: action.color
                size: 15
            }
            Text {
                text: action.label
                color: action.color
                font.pixelSize: 12
                font.bold: true
            }
        }
    }
}
