// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The four protection presets as chips and the description of the current
// level. No chip is selected while the level reads "Custom".
ColumnLayout {
    id: selector
    property string current
    signal presetSelected(string preset)
    spacing: 6

    Flow {
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: ViewLogic.presetChips()
            delegate: Chip {
                required property var modelData
                objectName: "preset_" + modelData.preset
                text: L.t(modelData.key)
                glyph: modelData.icon
                accent: FW[modelData.tone]
                accented: true
                implicitHeight: 30
                fontSize: 12
                selected: selector.current === modelData.preset
                onClicked: selector.presetSelected(modelData.preset)
            }
        }
    }
    Text {
        objectName: "presetDescription"
        text: L.t(ViewLogic.presetDescKey(selector.current))
        color: FW.textFaint
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
