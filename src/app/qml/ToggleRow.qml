// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// An icon, a title over a subtitle, and a switch. Flipping the switch only
// reports the new state; the switch follows `value` when the owner has
// stored it. Icon and switch are centred on the text block.
RowLayout {
    id: row
    property string icon
    property string title
    property string subtitle
    property bool value: false
    signal toggled(bool on)
    spacing: 10

    Icon {
        name: row.icon
        color: FW.textDim
        size: 20
        Layout.alignment: Qt.AlignVCenter
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 1
        Text {
            objectName: "toggleTitle"
            text: row.title
            color: FW.text
            font.pixelSize: 13
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            objectName: "toggleSubtitle"
            text: row.subtitle
            color: FW.textFaint
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    TapBox {
        id: knob
        objectName: "switch"
        text: row.title
        implicitWidth: 38
        implicitHeight: 22
        radius: 11
        fill: row.value ? FW.green : FW.surfaceHi
        borderColor: row.value ? FW.green : FW.stroke
        checkable: true
        on: row.value
        accessibleRole: Accessible.CheckBox
        Accessible.description: row.subtitle
        Layout.alignment: Qt.AlignVCenter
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
