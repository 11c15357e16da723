// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// The live feed: findings newest first (as the model gives them), a filter
// per sentinel, the clear-logs button, and the detail of a tapped finding.
Panel {
    id: panel
    // Rows with the roles title, detail, severity, source, ts, hhmm, pid, hasPid.
    property var model: null
    property int count: model ? model.count : 0
    property int filter: Source.Any
    // Whether an engine runs: the empty feed claims patrolling only then.
    property bool running: false
    signal filterSelected(int source)
    signal clearRequested()

    function showDetail(alert) {
        detailDialog.show(alert)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            id: header
            Layout.fillWidth: true
            spacing: 8
            Text {
                id: titleText
                text: L.t("live_feed")
                color: FW.text
                font.pixelSize: 15
                font.bold: true
            }
            Text {
                id: countText
                objectName: "feedCount"
                text: String(panel.count)
                color: FW.textFaint
                font.pixelSize: 13
            }
            Item { Layout.fillWidth: true }
            ClearLogsButton {
                objectName: "clearLogsButton"
                compact: header.width < titleText.implicitWidth + countText.implicitWidth + fullWidth
                         + filterBar.implicitWidth + 4 * header.spacing + 16
                onClicked: panel.clearRequested()
            }
            FilterBar {
                id: filterBar
                objectName: "filterBar"
                filter: panel.filter
                onFilterSelected: source => panel.filterSelected(source)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: FW.stroke
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            EmptyFeed {
                objectName: "emptyFeed"
                anchors.centerIn: parent
                running: panel.running
                visible: panel.count === 0
            }
            ListView {
                id: list
                objectName: "feedList"
                anchors.fill: parent
                visible: panel.count > 0
                model: panel.model
                clip: true
                spacing: 6
                topMargin: 4
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: AlertTile {
                    required property var model
                    width: ListView.view.width - 8
                    title: model.title !== undefined ? model.title : ""
                    detail: model.detail !== undefined ? model.detail : ""
                    severity: model.severity !== undefined ? model.severity : Severity.Info
                    source: model.source !== undefined ? model.source : Source.System
                    hhmm: model.hhmm !== undefined ? model.hhmm : ""
                    onClicked: panel.showDetail({
                        title: model.title, detail: model.detail, severity: model.severity,
                        source: model.source, ts: model.ts, pid: model.pid, hasPid: model.hasPid
                    })
                }
            }
        }
    }

    AlertDetailDialog {
        id: detailDialog
        objectName: "detailDialog"
    }
}
