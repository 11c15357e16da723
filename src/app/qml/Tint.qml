// SPDX-License-Identifier: MIT
import QtQuick

// A light tint of an accent, drawn behind text or icons in the full accent.
Rectangle {
    property color tone: "grey"
    // 12 %: text in the full accent stays at 4.5:1 or more on it.
    property real strength: 0.12
    color: Qt.rgba(tone.r, tone.g, tone.b, strength)
    radius: 6
}
