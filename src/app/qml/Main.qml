// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import Tarnwick

// The one window. Size, position, minimum size and title are applied from
// C++ before it is shown; theme and language follow FW and L live.
ApplicationWindow {
    id: window

    required property DashboardState dashboard

    title: "Tarnwick"
    width: 1180
    height: 760
    minimumWidth: 980
    minimumHeight: 640
    visible: false
    color: FW.bg
    font.family: FW.fontFamily

    palette.window: FW.bg
    palette.windowText: FW.text
    palette.base: FW.surface
    palette.alternateBase: FW.surfaceHi
    palette.text: FW.text
    palette.button: FW.surfaceHi
    palette.buttonText: FW.text
    palette.placeholderText: FW.textFaint
    palette.mid: FW.stroke
    palette.midlight: FW.stroke
    palette.dark: FW.textDim
    palette.light: FW.surfaceHi
    palette.highlight: FW.text
    palette.highlightedText: FW.bg
    palette.toolTipBase: FW.surfaceHi
    palette.toolTipText: FW.text

    Behavior on color { ColorAnimation { duration: 200 } }

    Dashboard {
        anchors.fill: parent
        dashboard: window.dashboard
    }
}
