// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// One Material Icons glyph, chosen by its ligature name.
Text {
    property string name
    property real size: 18
    text: name
    color: FW.text
    font.family: FW.iconFamily
    font.pixelSize: size
    font.capitalization: Font.MixedCase
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
