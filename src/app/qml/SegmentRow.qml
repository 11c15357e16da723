// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// An icon, a label and one segment per option; the option equal to `value`
// is drawn inverted. Option texts are shown as they are held (never
// translated). A tap reports the option, also the selected one.
RowLayout {
    id: row
    property string icon
    property string label
    property string value
    property var options: []
    signal selected(string option)
    spacing: 10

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
        Layout.minimumWidth: 40
    }
    Flow {
        id: segments
        // All segments on one line when they fit, wrapping otherwise.
        readonly property real naturalWidth: {
            let w = 0
            let n = 0
            for (let i = 0; i < children.length; ++i) {
                if (children[i].objectName.startsWith("segment_")) {
                    w += children[i].implicitWidth
                    ++n
                }
            }
            return w + Math.max(0, n - 1) * spacing
        }
        spacing: 4
        Layout.preferredWidth: Math.min(naturalWidth, row.width * 0.62)
        Repeater {
            model: row.options
            delegate: Chip {
                required property string modelData
                objectName: "segment_" + modelData
                text: modelData
                fontSize: 11
                implicitHeight: 24
                selected: row.value === modelData
                onClicked: row.selected(modelData)
            }
        }
    }
}
