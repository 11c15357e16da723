// SPDX-License-Identifier: MIT
import QtQuick

// A light tint of an accent, drawn behind text or icons in the full accent.
Rectangle {
    property color tone: "grey"
    property real strength: 0.14
    color: Qt.rgba(tone.r, tone.g, tone.b, strength)
    radius: 6
}
