// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// The keyboard focus ring: a blue frame just outside its target, drawn over
// whatever fill the target has, so it shows on inverted and tinted boxes
// alike.
Rectangle {
    property Item target: parent
    property bool shown: false
    property real gap: 3
    x: -gap
    y: -gap
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    radius: (target && target.radius !== undefined ? target.radius : 6) + gap
    color: "transparent"
    border.width: 2
    border.color: FW.blue
    visible: shown
    z: 100
    Accessible.ignored: true
}
