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
    // Only the log's last lines are read: the header says so when the feed
    // is full.
    property int tailLimit: 500
    // Whether the list follows its top, where new findings come in: true
    // until the user moves away from it, true again once back there.
    readonly property bool pinned: list.pinned
    // Findings that came in above the view while it was away from the top.
    readonly property int newCount: list.newCount
    // DashboardState.search: {active, text, busy, matched, shown}. While a
    // search is on, `model` holds what it found.
    property var search: ({})
    readonly property bool searching: !!(search && search.active)
    signal filterSelected(int source)
    signal clearRequested()
    signal searchRequested(string text)
    signal searchCleared()
    // A search's results, and the feed again after one, start at the top.
    onSearchingChanged: Qt.callLater(list.toTop)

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
            Text {
                id: feedTailNote
                objectName: "feedTailNote"
                visible: panel.count >= panel.tailLimit && !panel.searching
                text: L.t("feed_tail_note").arg(panel.tailLimit)
                color: FW.textFaint
                font.pixelSize: 12
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Accessible.name: text
            }
            Item { Layout.fillWidth: !feedTailNote.visible }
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
        // The whole history, searched by the panel off its own thread:
        // Enter searches, Escape or the cross goes back to the feed.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            InputField {
                id: searchField
                objectName: "feedSearchField"
                placeholderText: L.t("feed_search_hint")
                implicitHeight: 30
                Layout.fillWidth: true
                onAccepted: panel.searchRequested(text)
                Keys.onEscapePressed: event => {
                    event.accepted = text !== "" || panel.searching
                    if (event.accepted)
                        clearSearch.clicked()
                }
            }
            MiniIconButton {
                id: clearSearch
                objectName: "feedSearchClear"
                visible: panel.searching || searchField.text !== ""
                glyph: "close"
                text: L.t("feed_search_clear")
                implicitWidth: 30
                implicitHeight: 30
                onClicked: {
                    searchField.text = ""
                    panel.searchCleared()
                }
            }
        }
        Text {
            objectName: "feedSearchStatus"
            visible: panel.searching
            text: ViewLogic.searchStatus(panel.search, AppMode.turkish)
            color: FW.textDim
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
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
                visible: panel.count === 0 && !panel.searching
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
                ScrollBar.vertical: ScrollBar {
                    id: vbar
                    objectName: "feedScrollBar"
                    // Always drawn while the list is longer than its view, so
                    // that there is visibly more above or below.
                    policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                    minimumSize: 0.08
                    contentItem: Rectangle {
                        implicitWidth: 6
                        radius: 3
                        color: vbar.pressed ? FW.text : FW.textDim
                        opacity: vbar.policy === ScrollBar.AlwaysOn ? 0.8 : 0
                    }
                }
                Accessible.role: Accessible.List
                Accessible.name: L.t("live_feed")
                Accessible.description: L.t("alert_list_hint")

                property bool pinned: true
                property int newCount: 0
                // Only the user moves the list away from its top: a drag, a
                // flick, the wheel, the scroll bar or the keyboard.
                readonly property bool userMoving: moving || dragging || flicking || vbar.pressed
                function toTop() {
                    pinned = true
                    newCount = 0
                    currentIndex = 0
                    showTop()
                }
                // The first row and the margin above it. (Positioning at the
                // beginning puts the row itself at the top edge, which is
                // not quite the top.)
                function showTop() {
                    positionViewAtBeginning()
                    contentY = originY - topMargin
                }
                // The keyboard's row is kept in view; rows coming in above it
                // move it without scrolling the list.
                onCurrentIndexChanged: {
                    if (!activeFocus)
                        return
                    pinned = currentIndex <= 0
                    positionViewAtIndex(currentIndex, ListView.Contain)
                }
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
                Connections {
                    target: panel.model
                    // Rows put in above the first: the view keeps the rows it
                    // shows, so the newest would slip out above it.
                    function onRowsInserted(parent, first, last) {
                        if (first !== 0)
                            return
                        if (list.pinned)
                            Qt.callLater(list.keepPinned)
                        else
                            list.newCount += last - first + 1
                    }
                    function onModelReset() { if (list.pinned) Qt.callLater(list.keepPinned) }
                }
                function keepPinned() {
                    if (pinned && !atYBeginning)
                        showTop()
                }
                onAtYBeginningChanged: if (atYBeginning) { pinned = true; newCount = 0 }
                onContentYChanged: {
                    if (userMoving)
                        pinned = atYBeginning
                    if (panel.viewState)
                        panel.viewState.feedMoved(list)
                }
                Component.onCompleted: {
                    if (panel.viewState)
                        panel.viewState.restoreFeed(list)
                    pinned = atYBeginning
                }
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
                    // A search reaches back days: its findings say the day too.
                    hhmm: model.hhmm === undefined ? ""
                          : panel.searching && model.ts !== undefined ? ViewLogic.dialogStamp(model.ts) : model.hhmm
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
            // "3 new": findings above the view; a tap goes back to the top.
            Rectangle {
                id: newMarker
                objectName: "feedNewMarker"
                visible: list.visible && list.newCount > 0
                anchors.top: parent.top
                anchors.topMargin: 8
                anchors.horizontalCenter: parent.horizontalCenter
                width: newText.implicitWidth + 28
                height: 28
                radius: 14
                color: FW.text
                Accessible.role: Accessible.Button
                Accessible.name: newText.text
                Accessible.onPressAction: list.toTop()
                activeFocusOnTab: visible
                Keys.onReturnPressed: list.toTop()
                Keys.onSpacePressed: list.toTop()
                FocusRing { target: newMarker; shown: newMarker.activeFocus }
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    Icon { name: "arrow_upward"; size: 15; color: FW.bg; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        id: newText
                        objectName: "feedNewText"
                        text: L.t("feed_new").arg(list.newCount)
                        color: FW.bg
                        font.pixelSize: 12
                        font.bold: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                TapHandler { onTapped: list.toTop() }
            }
        }
    }

    AlertDetailDialog {
        id: detailDialog
        objectName: "detailDialog"
    }
}
