// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The modal detail of one finding. It shows the finding it was opened with
// and does not follow later refreshes. "Close", Escape or a click outside
// close it.
Popup {
    id: dialog
    // {title, detail, severity, source, ts, pid, hasPid}
    property var alert: ({})
    readonly property int severity: alert.severity !== undefined ? alert.severity : Severity.Info
    readonly property int source: alert.source !== undefined ? alert.source : Source.System
    readonly property color tone: FW[ViewLogic.severityTone(severity)]

    function show(a) {
        alert = a
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(implicitHeight, parent ? parent.height - 40 : implicitHeight)
    padding: 18

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    background: Rectangle {
        radius: 14
        color: FW.surface
        border.color: dialog.tone
        border.width: 1.5
    }

    contentItem: ColumnLayout {
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.alert.title !== undefined ? dialog.alert.title : ""
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon {
                name: ViewLogic.sourceIcon(dialog.source)
                color: dialog.tone
                size: 22
            }
            SevChip { severity: dialog.severity }
            Text {
                objectName: "detailSource"
                text: L.t(ViewLogic.sourceKey(dialog.source))
                color: FW.textDim
                font.pixelSize: 13
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "detailStamp"
                text: dialog.alert.ts !== undefined ? ViewLogic.dialogStamp(dialog.alert.ts) : ""
                color: FW.textFaint
                font.pixelSize: 12
            }
        }
        Text {
            objectName: "detailTitle"
            text: dialog.alert.title !== undefined ? dialog.alert.title : ""
            color: FW.text
            font.pixelSize: 16
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "detailPid"
            visible: dialog.alert.hasPid === true
            text: "PID " + dialog.alert.pid
            color: FW.textDim
            font.family: ViewLogic.monoFamily
            font.pixelSize: 12
        }
        Flickable {
            id: scroller
            objectName: "detailScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: cards.implicitHeight
            contentHeight: cards.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            DetailFields {
                id: cards
                width: scroller.width - 10
                detail: dialog.alert.detail !== undefined ? dialog.alert.detail : ""
            }
        }
        TapBox {
            id: closeButton
            objectName: "closeButton"
            Layout.alignment: Qt.AlignRight
            text: "Close"
            implicitWidth: closeLabel.implicitWidth + 28
            implicitHeight: 32
            fill: FW.surfaceHi
            borderColor: FW.stroke
            onClicked: dialog.close()
            contentItem: Text {
                id: closeLabel
                text: closeButton.text
                color: FW.text
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    onOpened: closeButton.forceActiveFocus()
}
