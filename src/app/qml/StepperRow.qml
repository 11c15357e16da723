// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// An icon, a label, minus, the value with its unit, plus. Each press reports
// value ± step clamped to [min, max], also when that equals the value.
RowLayout {
    id: row
    property string icon
    property string label
    property string unit
    property var value: 0
    property var min: 0
    property var max: 100
    property var step: 1
    signal stepped(var newValue)
    spacing: 8

    component SquareButton: TapBox {
        property string glyph
        implicitWidth: 26
        implicitHeight: 26
        radius: 6
        fill: FW.surfaceHi
        borderColor: FW.stroke
        contentItem: Icon {
            name: parent.glyph
            color: FW.text
            size: 16
        }
    }

    Icon {
        name: row.icon
        color: FW.textDim
        size: 20
    }
    Text {
        text: row.label
        color: FW.text
        font.pixelSize: 13
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
    SquareButton {
        objectName: "minus"
        glyph: "remove"
        text: L.t("decrease").arg(row.label)
        Accessible.description: stepperValue.text
        onClicked: row.stepped(ViewLogic.stepperNext(row.value, row.min, row.max, row.step, false))
    }
    Text {
        id: stepperValue
        objectName: "stepperValue"
        text: row.value + " " + row.unit
        color: FW.text
        font.pixelSize: 13
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Layout.preferredWidth: 74
    }
    SquareButton {
        objectName: "plus"
        glyph: "add"
        text: L.t("increase").arg(row.label)
        Accessible.description: stepperValue.text
        onClicked: row.stepped(ViewLogic.stepperNext(row.value, row.min, row.max, row.step, true))
    }
}
