// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Six sentinel cards of equal width, in source order.
RowLayout {
    id: row
    property var lastBySource: []    // six entries in source order
    property bool running: false
    spacing: 8

    Repeater {
        model: 6
        delegate: SentinelCard {
            required property int index
            objectName: "sentinel" + index
            source: index
            last: row.lastBySource && row.lastBySource.length > index ? row.lastBySource[index] : null
            running: row.running
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }
}
