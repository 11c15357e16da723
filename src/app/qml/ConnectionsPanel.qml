// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// Watched outbound connections, with the flagged ones drawn out and a chip
// that narrows the list to them. The model is already narrowed.
Panel {
    id: panel
    // Rows with the roles image, remoteAddr, remotePort, state, flag, pid.
    property var model: null
    property int shownCount: model ? model.count : 0
    property int total: 0
    property int flagged: 0
    property bool suspiciousOnly: false
    // The file could not be read at all: said where the rows would be.
    property bool unreadable: false
    // "N unreadable entries … left out", or "Could not read …", or empty.
    property string problem
    signal suspiciousOnlySelected(bool on)

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: L.t("connections")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: FW.text
                font.pixelSize: 15
                font.bold: true
            }
            Text {
                objectName: "connTotal"
                text: String(panel.total)
                color: FW.textFaint
                font.pixelSize: 13
            }
            Tint {
                objectName: "flaggedBadge"
                visible: panel.flagged > 0
                tone: FW.orange
                implicitWidth: flaggedText.implicitWidth + 12
                implicitHeight: 20
                Text {
                    id: flaggedText
                    objectName: "flaggedText"
                    anchors.centerIn: parent
                    text: panel.flagged + " " + L.t("flagged")
                    color: FW.orange
                    font.pixelSize: 11
                    font.bold: true
                }
            }
            Item { Layout.fillWidth: true }
            Chip {
                objectName: "suspiciousOnlyChip"
                text: L.t("suspicious_only")
                selected: panel.suspiciousOnly
                toggle: true
                accented: false
                fill: panel.suspiciousOnly ? FW.orange : FW.surfaceHi
                borderColor: panel.suspiciousOnly ? FW.orange : FW.stroke
                onClicked: panel.suspiciousOnlySelected(!panel.suspiciousOnly)
            }
        }
        ProblemMark {
            objectName: "connsProblem"
            text: panel.unreadable ? "" : panel.problem
            Layout.fillWidth: true
        }
        ConnHeader { Layout.fillWidth: true }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: FW.stroke
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                objectName: "noConnections"
                anchors.centerIn: parent
                visible: panel.shownCount === 0
                text: panel.unreadable ? panel.problem : L.t("no_outbound")
                color: panel.unreadable ? FW.orange : FW.textFaint
                font.pixelSize: 13
            }
            // One stop in the Tab order; Up and Down choose a row, which is
            // always scrolled into view.
            ListView {
                id: list
                objectName: "connList"
                anchors.fill: parent
                anchors.bottomMargin: legend.height + 6
                visible: panel.shownCount > 0
                model: panel.model
                clip: true
                reuseItems: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightMoveDuration: 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: L.t("connections")
                onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
                onActiveFocusChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
                delegate: ConnRow {
                    required property var model
                    width: ListView.view.width - 8
                    ringShown: ListView.isCurrentItem && ListView.view.activeFocus
                    image: model.image !== undefined ? model.image : ""
                    remoteAddr: model.remoteAddr !== undefined ? model.remoteAddr : ""
                    remotePort: model.remotePort !== undefined ? model.remotePort : 0
                    connState: model.state !== undefined ? model.state : ""
                    flag: model.flag !== undefined ? model.flag : "ok"
                    pid: model.pid !== undefined ? model.pid : 0
                }
            }
            // What each flag the engine writes means.
            Flow {
                id: legend
                objectName: "flagLegend"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: panel.shownCount > 0
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: L.t("flags_legend")
                Text {
                    text: L.t("flags_legend")
                    color: FW.textFaint
                    font.pixelSize: 11
                    font.bold: true
                }
                Repeater {
                    model: ViewLogic.flagLegend()
                    delegate: Row {
                        required property var modelData
                        objectName: "legend_" + modelData.flag
                        spacing: 4
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.flag + ": " + L.t(modelData.key)
                        Icon {
                            name: modelData.icon
                            color: FW[modelData.tone]
                            size: 13
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: modelData.flag + " \u2014 " + L.t(modelData.key)
                            color: FW.textDim
                            font.pixelSize: 11
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
