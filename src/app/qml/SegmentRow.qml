// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// An icon, a label and one segment per option; the option equal to `value`
// is drawn inverted. Option texts are shown as they are held (never
// translated). A tap reports the option, also the selected one. The
// segments stand on one line beside the label while they fit in 62 % of
// the row, and wrap only when they do not.
RowLayout {
    id: row
    property string icon
    property string label
    property string value
    property var options: []
    // A second line under the label that says what the setting governs;
    // empty: none.
    property string note
    signal selected(string option)
    spacing: 10

    Icon {
        name: row.icon
        color: FW.textDim
        size: 20
        Layout.alignment: Qt.AlignVCenter
    }
    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Layout.minimumWidth: 40
        Layout.alignment: Qt.AlignVCenter
        Text {
            objectName: "segmentLabel"
            text: row.label
            color: FW.text
            font.pixelSize: 13
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            objectName: "segmentNote"
            visible: row.note !== ""
            text: row.note
            color: FW.textDim
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    Flow {
        id: segments
        objectName: "segments"
        // Counts the segments built, so the width below follows them.
        property int built: 0
        readonly property real naturalWidth: {
            let w = 0
            for (let i = 0; i < repeater.count; ++i) {
                const item = repeater.itemAt(i)
                if (item)
                    w += item.implicitWidth
            }
            return built > 0 ? w + Math.max(0, repeater.count - 1) * spacing : 0
        }
        spacing: 4
        Layout.preferredWidth: Math.min(naturalWidth, row.width * 0.62)
        Layout.alignment: Qt.AlignVCenter
        Accessible.role: Accessible.Grouping
        Accessible.name: row.label
        Repeater {
            id: repeater
            model: row.options
            onItemAdded: segments.built += 1
            onItemRemoved: segments.built -= 1
            delegate: Chip {
                required property string modelData
                objectName: "segment_" + modelData
                text: modelData
                fontSize: 11
                implicitHeight: 24
                selected: row.value === modelData
                Accessible.description: row.label
                onClicked: row.selected(modelData)
            }
        }
    }
}
