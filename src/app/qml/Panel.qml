// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// The framed box every panel is drawn in: the surface colour, a thin stroke
// border and rounded corners, the content inset by `inset`.
Rectangle {
    id: panel
    default property alias content: holder.data
    property real inset: 12

    color: FW.surface
    border.color: FW.stroke
    border.width: 1
    radius: 12

    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: panel.inset
    }
}
