// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// An icon, a title over a subtitle, and a switch. Flipping the switch only
// reports the new state; the switch follows `value` when the owner has
// stored it. Icon and switch are anchored on the centre of the text block
// (nested layouts kept a stale height for a subtitle that wrapped once
// while the panel was being sized, which left them below the text).
Item {
    id: row
    property string icon
    property string title
    property string subtitle
    property bool value: false
    signal toggled(bool on)

    implicitWidth: 240
    implicitHeight: Math.max(texts.implicitHeight, knob.implicitHeight)

    Icon {
        id: glyph
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        name: row.icon
        color: FW.textDim
        size: 20
    }
    Column {
        id: texts
        anchors.left: glyph.right
        anchors.leftMargin: 10
        anchors.right: knob.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "toggleTitle"
            width: parent.width
            text: row.title
            color: FW.text
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Text {
            objectName: "toggleSubtitle"
            width: parent.width
            text: row.subtitle
            color: FW.textFaint
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }
    TapBox {
        id: knob
        objectName: "switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        implicitWidth: 38
        implicitHeight: 22
        width: implicitWidth
        height: implicitHeight
        radius: 11
        fill: row.value ? FW.green : FW.surfaceHi
        borderColor: row.value ? FW.green : FW.stroke
        checkable: true
        on: row.value
        accessibleRole: Accessible.CheckBox
        Accessible.description: row.subtitle
        onClicked: row.toggled(!row.value)
        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 3
            x: row.value ? parent.width - width - 3 : 3
            color: row.value ? "white" : FW.textDim
        }
    }
}
