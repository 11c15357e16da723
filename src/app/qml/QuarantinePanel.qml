// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// What the engine moved into quarantine, each with restore and delete.
Panel {
    id: panel
    // Rows with the roles itemId, fileName, originalPath, reason, size.
    property var model: null
    property int count: model ? model.count : 0
    signal restoreRequested(string id)
    signal deleteRequested(string id)

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        RowLayout {
            spacing: 8
            Text {
                text: L.t("quarantine")
                color: FW.text
                font.pixelSize: 15
                font.bold: true
            }
            Text {
                objectName: "quarantineCount"
                text: String(panel.count)
                color: FW.textFaint
                font.pixelSize: 13
            }
        }
        Text {
            text: L.t("quarantine_sub")
            color: FW.textFaint
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: FW.stroke
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                objectName: "quarantineEmpty"
                anchors.centerIn: parent
                visible: panel.count === 0
                spacing: 6
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "lock_outline"
                    color: FW.textFaint
                    size: 36
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: L.t("quarantine_empty")
                    color: FW.textDim
                    font.pixelSize: 13
                }
            }
            ListView {
                objectName: "quarantineList"
                anchors.fill: parent
                visible: panel.count > 0
                model: panel.model
                clip: true
                spacing: 6
                topMargin: 4
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: QuarantineTile {
                    required property var model
                    width: ListView.view.width - 8
                    fileName: model.fileName !== undefined ? model.fileName : ""
                    originalPath: model.originalPath !== undefined ? model.originalPath : ""
                    reason: model.reason !== undefined ? model.reason : ""
                    size: model.size !== undefined ? model.size : 0
                    onRestoreRequested: panel.restoreRequested(model.itemId)
                    onDeleteRequested: panel.deleteRequested(model.itemId)
                }
            }
        }
    }
}
