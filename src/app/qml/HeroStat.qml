// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// A big number with a small caption under it, right-aligned.
Column {
    property string value
    property string label
    spacing: 0
    Text {
        objectName: "heroValue"
        anchors.right: parent.right
        text: parent.value
        color: FW.text
        font.pixelSize: 30
        font.bold: true
    }
    Text {
        anchors.right: parent.right
        text: parent.label
        color: FW.textFaint
        font.pixelSize: 10
        font.letterSpacing: 1
    }
}
