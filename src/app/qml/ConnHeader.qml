// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Column captions of the connection rows (fixed English texts).
RowLayout {
    spacing: 8
    component Caption: Text {
        color: FW.textFaint
        font.pixelSize: 10
        font.letterSpacing: 0.8
        elide: Text.ElideRight
    }
    Item { Layout.preferredWidth: 22 }
    Caption { text: "PROCESS"; Layout.fillWidth: true; Layout.preferredWidth: 4 }
    Caption { text: "REMOTE"; Layout.fillWidth: true; Layout.preferredWidth: 3 }
    Caption { text: "STATE"; Layout.fillWidth: true; Layout.preferredWidth: 2 }
    Caption { text: "PID"; horizontalAlignment: Text.AlignRight; Layout.preferredWidth: 52 }
}
