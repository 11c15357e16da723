// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// A small faint caption in capitals above a group of settings rows.
Text {
    property string label
    text: ViewLogic.caption(label)
    color: FW.textFaint
    font.pixelSize: 11
    font.bold: true
    font.letterSpacing: 1
    topPadding: 12
    bottomPadding: 2
    elide: Text.ElideRight
    Accessible.role: Accessible.Heading
    Accessible.name: label
}
