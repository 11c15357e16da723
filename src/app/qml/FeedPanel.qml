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
    // Keeps where the list stands beyond the life of this panel.
    property ViewState viewState: null
    signal filterSelected(int source)
    signal clearRequested()

    // Opens the detail of a finding; focus comes back to `opener` (the
    // list, with that finding current) when the dialog closes.
    function showDetail(alert, opener) {
        detailDialog.show(alert, opener)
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
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
            // One stop in the Tab order, however many findings: Up, Down,
            // Page Up, Page Down, Home and End choose one, Enter or Space
            // opens it, and the chosen tile is always scrolled into view.
            ListView {
                id: list
                objectName: "feedList"
                anchors.fill: parent
                visible: panel.count > 0
                model: panel.model
                clip: true
                spacing: 6
                topMargin: 4
                bottomMargin: 4
                reuseItems: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightMoveDuration: 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: L.t("live_feed")
                Accessible.description: L.t("alert_list_hint")
                onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
                onActiveFocusChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
                Keys.onPressed: event => {
                    const page = Math.max(1, Math.floor(height / 60))
                    if (event.key === Qt.Key_PageDown)
                        currentIndex = Math.min(count - 1, currentIndex + page)
                    else if (event.key === Qt.Key_PageUp)
                        currentIndex = Math.max(0, currentIndex - page)
                    else if (event.key === Qt.Key_Home)
                        currentIndex = 0
                    else if (event.key === Qt.Key_End)
                        currentIndex = count - 1
                    else
                        return
                    event.accepted = true
                }
                onContentYChanged: if (panel.viewState) panel.viewState.feedMoved(list)
                Component.onCompleted: if (panel.viewState) panel.viewState.restoreFeed(list)
                delegate: AlertTile {
                    id: tile
                    required property var model
                    required property int index
                    x: 3
                    width: ListView.view.width - 12
                    activeFocusOnTab: false
                    ringShown: ListView.isCurrentItem && ListView.view.activeFocus
                    title: model.title !== undefined ? model.title : ""
                    detail: model.detail !== undefined ? model.detail : ""
                    severity: model.severity !== undefined ? model.severity : Severity.Info
                    source: model.source !== undefined ? model.source : Source.System
                    hhmm: model.hhmm !== undefined ? model.hhmm : ""
                    onClicked: {
                        list.currentIndex = index
                        panel.showDetail({
                            title: model.title, detail: model.detail, severity: model.severity,
                            source: model.source, ts: model.ts, pid: model.pid, hasPid: model.hasPid,
                            detailCards: model.detailCards
                        }, list)
                    }
                }
            }
        }
    }

    AlertDetailDialog {
        id: detailDialog
        objectName: "detailDialog"
    }
}
