// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// One watched connection: a marker by its flag, the process with the flag
// named beside it, the remote end, the state and the process id, with a
// faint line underneath. A flagged row is never fainter than an ordinary one.
Item {
    id: row
    property string image
    property string remoteAddr
    property var remotePort: 0
    property string connState
    property string flag: "ok"
    property var pid: 0

    readonly property var marker: ViewLogic.connMarker(flag)
    readonly property color markerColor: FW[marker.tone]
    readonly property bool suspicious: flag !== "ok"
    readonly property string endpoint: ViewLogic.remoteEndpoint(remoteAddr, remotePort)
    // Drawn while this is the chosen row of a list that has the focus.
    property bool ringShown: false

    implicitHeight: 34
    Accessible.role: Accessible.ListItem
    Accessible.name: image + ", " + endpoint + ", " + connState + ", PID " + pid
                     + (suspicious ? ", " + L.t("flagged") + " " + flag : "")
    Accessible.description: marker.legendKey !== "" ? flag + ": " + L.t(marker.legendKey) : ""

    FocusRing {
        objectName: "focusRing"
        target: row
        gap: 0
        radius: 6
        shown: row.ringShown
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Item {
            Layout.preferredWidth: 22
            Layout.fillHeight: true
            Icon {
                objectName: "marker"
                anchors.centerIn: parent
                name: row.marker.icon
                color: row.markerColor
                size: row.marker.large ? 14 : 6
            }
        }
        // The process name takes what it needs, cut only when the flag
        // beside it would not fit otherwise.
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: 4
            implicitHeight: 20
            Text {
                id: imageText
                objectName: "image"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - (flagTag.visible ? flagTag.width + 6 : 0))
                text: row.image
                color: row.suspicious ? row.markerColor : FW.text
                font.bold: row.suspicious
                font.pixelSize: 13
                elide: Text.ElideRight
            }
            // The flag as the engine wrote it; the legend says what it means.
            Tint {
                id: flagTag
                objectName: "flagTag"
                anchors.verticalCenter: parent.verticalCenter
                x: imageText.width + 6
                visible: row.suspicious
                tone: row.markerColor
                implicitWidth: flagText.implicitWidth + 10
                implicitHeight: 16
                width: implicitWidth
                height: implicitHeight
                radius: 4
                Text {
                    id: flagText
                    objectName: "flagText"
                    anchors.centerIn: parent
                    text: row.flag
                    color: row.markerColor
                    font.pixelSize: 10
                    font.bold: true
                }
            }
        }
        Text {
            objectName: "remote"
            text: row.endpoint
            color: FW.textDim
            font.family: ViewLogic.monoFamily
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.preferredWidth: 3
        }
        Text {
            objectName: "state"
            text: row.connState
            color: FW[ViewLogic.connStateTone(row.connState)]
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.preferredWidth: 2
        }
        Text {
            objectName: "pid"
            text: String(row.pid)
            color: FW.textFaint
            font.pixelSize: 12
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 52
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: FW.stroke
        opacity: 0.6
    }
}
