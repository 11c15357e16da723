// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Templates as T
import Tarnwick

// A box that reacts to a tap anywhere on it and to Space and Enter while it
// has the keyboard focus. Screens give it a fill, a border and content.
T.AbstractButton {
    id: box
    property color fill: "transparent"
    property color borderColor: "transparent"
    property real radius: 8
    property real borderWidth: 1

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onReturnPressed: box.clicked()
    Keys.onEnterPressed: box.clicked()

    background: Rectangle {
        radius: box.radius
        color: box.fill
        border.width: box.visualFocus ? 2 : box.borderWidth
        border.color: box.visualFocus ? FW.blue : box.borderColor
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: FW.splash
            visible: box.enabled && (box.hovered || box.down)
        }
    }
}
