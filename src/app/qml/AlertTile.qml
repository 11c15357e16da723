// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// One finding: a severity bar on the left, the source icon, the severity
// chip, the title cut on one line, the clock time, and the first line of the
// detail on at most two lines. A tap opens the detail.
TapBox {
    id: tile
    property string title
    property string detail
    property int severity: Severity.Info
    property int source: Source.System
    property string hhmm

    readonly property color tone: FW[ViewLogic.severityTone(severity)]

    text: ViewLogic.severityLabel(severity) + " " + title + ", " + hhmm
    accessibleRole: Accessible.ListItem
    Accessible.description: ViewLogic.firstLine(detail)
    implicitHeight: Math.max(54, column.implicitHeight + 16)
    radius: 8
    fill: FW.surfaceHi
    borderWidth: 0

    Rectangle {
        width: 3
        height: parent.height
        radius: 1.5
        color: tile.tone
    }

    contentItem: Item {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 13
            anchors.rightMargin: 6
            spacing: 10
            Icon {
                name: ViewLogic.sourceIcon(tile.source)
                color: FW.textDim
                size: 20
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                id: column
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 3
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SevChip { severity: tile.severity }
                    Text {
                        objectName: "tileTitle"
                        text: tile.title
                        color: FW.text
                        font.pixelSize: 13
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "tileClock"
                        text: tile.hhmm
                        color: FW.textFaint
                        font.pixelSize: 11
                    }
                }
                Text {
                    objectName: "tileDetail"
                    text: ViewLogic.firstLine(tile.detail)
                    color: FW.textDim
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Icon {
                name: "chevron_right"
                color: FW.textFaint
                size: 20
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
