// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// What the engine moved into quarantine, each with restore and delete. Both
// ask first; what came of the last one is said under the title.
Panel {
    id: panel
    // Rows with the roles itemId, fileName, originalPath, reason, size.
    property var model: null
    property int count: model ? model.count : 0
    // "Could not read …" or "N unreadable entries … left out", or empty.
    property string problem
    // What came of the last restore or delete, and whether it worked.
    property string message
    property bool messageOk: true
    // Asked for after the user confirmed.
    signal restoreRequested(string id)
    signal deleteRequested(string id)

    function askRestore(id, fileName, originalPath, reason) {
        confirm.itemId = id
        confirm.restore = true
        confirm.title = "Restore " + fileName + " to " + originalPath + "?"
        confirm.message = "It was quarantined as: " + reason
        confirm.confirmText = "Restore"
        confirm.confirmColor = FW.green
        confirm.opener = panel.Window.activeFocusItem
        confirm.open()
    }
    function askDelete(id, fileName, originalPath) {
        confirm.itemId = id
        confirm.restore = false
        confirm.title = "Delete " + fileName + " for good?"
        confirm.message = "The quarantined copy of " + originalPath + " is removed and cannot be restored."
        confirm.confirmText = "Delete"
        confirm.confirmColor = FW.red
        confirm.opener = panel.Window.activeFocusItem
        confirm.open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        RowLayout {
            spacing: 8
            Text {
                text: L.t("quarantine")
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
        Text {
            objectName: "quarantineMessage"
            visible: panel.message !== ""
            text: panel.message
            color: panel.messageOk ? FW.green : FW.red
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        ProblemMark {
            objectName: "quarantineProblem"
            text: panel.problem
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
                bottomMargin: 4
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: L.t("quarantine")
                delegate: QuarantineTile {
                    required property var model
                    required property int index
                    x: 3
                    onFocusEntered: ListView.view.positionViewAtIndex(index, ListView.Contain)
                    width: ListView.view.width - 12
                    fileName: model.fileName !== undefined ? model.fileName : ""
                    originalPath: model.originalPath !== undefined ? model.originalPath : ""
                    reason: model.reason !== undefined ? model.reason : ""
                    size: model.size !== undefined ? model.size : 0
                    onRestoreRequested: panel.askRestore(model.itemId, fileName, originalPath, reason)
                    onDeleteRequested: panel.askDelete(model.itemId, fileName, originalPath)
                }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "quarantineConfirm"
        property string itemId
        property bool restore: true
        onConfirmed: restore ? panel.restoreRequested(itemId) : panel.deleteRequested(itemId)
    }
}
