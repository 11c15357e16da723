// SPDX-License-Identifier: MIT
import QtQuick
import Tarnwick

// The severity label in bold, in the severity colour, on a light tint.
Tint {
    property int severity: Severity.Info
    tone: FW[ViewLogic.severityTone(severity)]
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
    Text {
        id: label
        anchors.centerIn: parent
        text: ViewLogic.severityLabel(parent.severity)
        color: parent.tone
        font.bold: true
        font.pixelSize: 10
        font.letterSpacing: 0.5
    }
}
