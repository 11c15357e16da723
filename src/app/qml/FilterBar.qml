// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Six source chips; a tap asks for that filter (Source.Any for all). Chips do not
// toggle: only "All" removes a filter. There is no chip for the system
// sentinel.
RowLayout {
    id: bar
    property int filter: Source.Any
    signal filterSelected(int source)
    spacing: 4

    Repeater {
        model: [
            { key: "all", source: Source.Any },
            { key: "net", source: Source.Network },
            { key: "proc", source: Source.Process },
            { key: "persist", source: Source.Persistence },
            { key: "file", source: Source.Files },
            { key: "DNS", source: Source.Dns }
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
