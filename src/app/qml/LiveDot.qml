// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// A small dot: green with a glow while the engine runs, faint otherwise.
Item {
    property bool running: false
    implicitWidth: 14
    implicitHeight: 14
    Rectangle {
        anchors.centerIn: parent
        width: 14
        height: 14
        radius: 7
        color: Qt.rgba(FW.green.r, FW.green.g, FW.green.b, 0.25)
        visible: parent.running
    }
    Rectangle {
        objectName: "dot"
        anchors.centerIn: parent
        width: 8
        height: 8
        radius: 4
        color: parent.running ? FW.green : FW.textFaint
    }
}
