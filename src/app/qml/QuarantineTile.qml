// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// One quarantined file: name and size, original path, reason, and the
// restore and delete actions.
Rectangle {
    id: tile
    property string fileName
    property string originalPath
    property string reason
    property var size: 0
    signal restoreRequested()
    signal deleteRequested()
    // One of the tile's buttons took the keyboard focus.
    signal focusEntered()

    implicitHeight: column.implicitHeight + 20
    radius: 8
    color: FW.surfaceHi
    Accessible.role: Accessible.ListItem
    Accessible.name: fileName + ", " + originalPath
    Accessible.description: reason + ", " + ViewLogic.sizeText(size)

    Rectangle {
        width: 3
        height: parent.height
        radius: 1.5
        color: FW.orange
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 3
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Icon {
                name: "lock"
                color: FW.orange
                size: 16
            }
            ElidedText {
                objectName: "fileName"
                text: tile.fileName
                color: FW.text
                font.pixelSize: 13
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "size"
                text: ViewLogic.sizeText(tile.size)
                color: FW.textFaint
                font.pixelSize: 11
            }
        }
        ElidedText {
            objectName: "originalPath"
            text: tile.originalPath
            color: FW.textDim
            font.family: ViewLogic.monoFamily
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        ElidedText {
            objectName: "reason"
            text: tile.reason
            color: FW.textFaint
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.topMargin: 4
            QAction {
                objectName: "restoreAction"
                label: L.t("restore")
                color: FW.green
                glyph: "restore"
                Accessible.name: L.t("restore") + " " + tile.fileName
                onClicked: tile.restoreRequested()
                onActiveFocusChanged: if (activeFocus) tile.focusEntered()
            }
            QAction {
                objectName: "deleteAction"
                label: L.t("delete")
                color: FW.red
                glyph: "delete_outline"
                Accessible.name: L.t("delete") + " " + tile.fileName
                onClicked: tile.deleteRequested()
                onActiveFocusChanged: if (activeFocus) tile.focusEntered()
            }
        }
    }
}
