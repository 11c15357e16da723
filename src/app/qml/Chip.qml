// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// A small selectable chip: one option of a group (a radio button to screen
// readers) or, with `toggle`, an on/off chip (a check box). Selected chips
// are either inverted (filled in the primary text colour, label in the
// background colour) or, with an accent, tinted and framed in that accent.
TapBox {
    id: chip
    property bool selected: false
    property string glyph
    property color accent: "transparent"
    property bool accented: false      // selected look: accent tint instead of inverted
    property real fontSize: 12
    property bool toggle: false

    readonly property color labelColor: !selected ? FW.textDim : (accented ? accent : FW.bg)

    implicitWidth: content.implicitWidth + 16
    implicitHeight: 26
    radius: 6
    fill: !selected ? FW.surfaceHi
                    : (accented ? Qt.rgba(accent.r, accent.g, accent.b, 0.14) : FW.text)
    borderColor: !selected ? FW.stroke : (accented ? accent : FW.text)
    checkable: true
    on: selected
    accessibleRole: toggle ? Accessible.CheckBox : Accessible.RadioButton

    contentItem: Item {
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 4
            Icon {
                visible: chip.glyph !== ""
                name: chip.glyph
                color: chip.labelColor
                size: chip.fontSize + 3
            }
            Text {
                objectName: "chipText"
                text: chip.text
                color: chip.labelColor
                font.pixelSize: chip.fontSize
                font.bold: chip.selected
            }
        }
    }
}
