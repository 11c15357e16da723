// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Six source chips; a tap asks for that filter (-1 for all). Chips do not
// toggle: only "All" removes a filter. There is no chip for the system
// sentinel.
RowLayout {
    id: bar
    property int filter: -1
    signal filterSelected(int source)
    spacing: 4

    Repeater {
        model: [
            { key: "all", source: -1 },
            { key: "net", source: 0 },
            { key: "proc", source: 1 },
            { key: "persist", source: 2 },
            { key: "file", source: 3 },
            { key: "DNS", source: 4 }
        ]
        delegate: Chip {
            required property var modelData
            objectName: "filter_" + modelData.key
            text: L.t(modelData.key)
            selected: bar.filter === modelData.source
            onClicked: bar.filterSelected(modelData.source)
        }
    }
}
