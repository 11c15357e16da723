// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// Shown when the feed has nothing to list. It says the product patrols only
// while an engine runs.
Column {
    property bool running: false
    spacing: 6
    Icon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "check_circle_outline"
        color: FW.textFaint
        size: 40
    }
    Text {
        objectName: "emptyTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: L.t("no_findings_yet")
        color: FW.textDim
        font.pixelSize: 14
        font.bold: true
    }
    Text {
        objectName: "emptyLine"
        anchors.horizontalCenter: parent.horizontalCenter
        text: L.t(parent.running ? "patrolling_quietly" : "not_patrolling")
        color: FW.textFaint
        font.pixelSize: 12
    }
}
