// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import Tarnwick

// A single-line text field in the panel's colours; its border is emphasised
// while it has the focus.
TextField {
    id: field
    color: FW.text
    placeholderTextColor: FW.textFaint
    selectionColor: FW.blue
    selectedTextColor: "white"
    font.pixelSize: 13
    leftPadding: 10
    rightPadding: 10
    implicitHeight: 32
    selectByMouse: true
    Accessible.name: placeholderText
    background: Rectangle {
        radius: 8
        FocusRing {
            objectName: "focusRing"
            target: parent
            shown: field.activeFocus
        }
        color: FW.surfaceHi
        border.width: field.activeFocus ? 1.5 : 1
        border.color: field.activeFocus ? FW.text : FW.stroke
    }
}
