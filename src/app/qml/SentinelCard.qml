// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// One sentinel: its icon and live dot, its name and the severity of its last
// finding (or "No findings").
Panel {
    id: card
    property int source: Source.Network
    property var last: null          // {has, severity, ...} or null
    property bool running: false

    readonly property bool hasLast: last !== null && last !== undefined && last.has === true

    inset: 10
    implicitHeight: 78
    Accessible.role: Accessible.StaticText
    Accessible.name: name.text + ": " + status.text

    ColumnLayout {
        anchors.fill: parent
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            Icon {
                objectName: "sourceIcon"
                name: ViewLogic.sourceIcon(card.source)
                color: FW.textDim
                size: 18
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "dot"
                width: 7
                height: 7
                radius: 3.5
                color: card.running ? FW.green : FW.textFaint
            }
        }
        Text {
            id: name
            objectName: "sourceName"
            text: L.t(ViewLogic.sourceKey(card.source))
            color: FW.text
            font.pixelSize: 13
            font.bold: true
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            id: status
            objectName: "status"
            text: card.hasLast ? ViewLogic.severityLabel(card.last.severity) : L.t("no_findings")
            color: card.hasLast ? FW[ViewLogic.severityTone(card.last.severity)] : FW.textFaint
            font.pixelSize: 11
            font.bold: card.hasLast
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
