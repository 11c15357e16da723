// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// A short warning line where numbers or rows are missing because a file
// could not be read ("Could not read Tarnwick.stats.json"). Takes no room
// while its text is empty.
RowLayout {
    id: mark
    property string text
    visible: text !== ""
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Icon {
        name: "warning_amber"
        color: FW.orange
        size: 14
    }
    Text {
        objectName: "problemText"
        text: mark.text
        color: FW.orange
        font.pixelSize: 11
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
}
