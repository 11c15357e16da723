// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The one screen: top bar, the configuration banner when it has something
// to say, status hero, sentinel row, stats strip, then the tabs with their
// panel (three fifths) beside the settings (two fifths). Nothing scrolls as
// a whole; the panels scroll their own lists.
Item {
    id: root
    required property DashboardState dashboard
    readonly property EngineMonitor monitor: dashboard.monitor
    readonly property EngineControl engine: dashboard.engine
    readonly property SettingsModel settings: dashboard.settings
    // Why the last start or stop failed, in the current language.
    readonly property string commandProblem: ViewLogic.commandProblem(engine.failure, engine.failureDetail,
                                                                      engine.failedStart, AppMode.turkish)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        TopBar {
            objectName: "topBar"
            Layout.fillWidth: true
            running: root.monitor.running
            engineState: root.engine.state
            lookedAt: root.engine.lookedAt
            busy: root.engine.busy
            dark: AppMode.dark
            turkish: AppMode.turkish
            highContrast: AppMode.highContrast
            onStartRequested: root.engine.start()
            onStopRequested: root.engine.stop()
            onToggleDark: root.dashboard.setDark(!AppMode.dark)
            onToggleTurkish: root.dashboard.setTurkish(!AppMode.turkish)
            onToggleHighContrast: root.dashboard.setHighContrast(!AppMode.highContrast)
        }
        AnswerLine {
            id: answerLine
            objectName: "answerLine"
            Layout.fillWidth: true
        }
        // A stop that failed leaves the engine running: the hero shows the
        // running state, so the reason is told here.
        ProblemMark {
            objectName: "stopProblem"
            Layout.fillWidth: true
            text: root.engine.failedStart ? "" : root.commandProblem
        }
        ConfigBanner {
            objectName: "configBanner"
            Layout.fillWidth: true
            text: ViewLogic.configProblem(root.settings.problem, root.settings.problemFile,
                                          root.settings.problemError, root.settings.keptCopy, AppMode.turkish)
            onDismissed: root.settings.dismissProblem()
        }
        StatusHero {
            objectName: "statusHero"
            Layout.fillWidth: true
            worst: root.monitor.worstRecent
            running: root.monitor.running
            engineState: root.engine.state
            lookedAt: root.engine.lookedAt
            note: root.commandProblem
            threatsToday: root.monitor.threatsToday
        }
        SentinelRow {
            objectName: "sentinelRow"
            Layout.fillWidth: true
            lastBySource: root.monitor.lastBySource
            running: root.monitor.running
        }
        StatsStrip {
            objectName: "statsStrip"
            Layout.fillWidth: true
            actions: root.monitor.actions
            peakRisk: root.monitor.peakRisk
            quarantineCount: root.monitor.quarantineCount
            totalAlerts: root.monitor.totalAlerts
            uptimeLabel: root.monitor.uptimeLabel
            running: root.monitor.running
            knownAt: root.monitor.statsKnownAt
            problem: ViewLogic.readProblem("Tarnwick.stats.json", root.monitor.statsUnreadable, 0, AppMode.turkish)
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 3
                spacing: 8
                LeftTabs {
                    objectName: "leftTabs"
                    Layout.fillWidth: true
                    tab: root.dashboard.tab
                    connCount: root.monitor.connCount
                    suspiciousCount: root.monitor.suspiciousCount
                    quarantineCount: root.monitor.quarantineCount
                    onSelected: index => root.dashboard.setTab(index)
                }
                // Only the selected tab's panel exists.
                Loader {
                    id: tabPanel
                    objectName: "tabPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: root.dashboard.tab === 1 ? connectionsPanel
                                   : root.dashboard.tab === 2 ? quarantinePanel : feedPanel
                }
            }
            SettingsPanel {
                id: settingsPanel
                objectName: "settingsPanel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 2
                config: root.settings
                autoStart: root.dashboard.autoStart
                onAutoStartSelected: on => root.dashboard.setAutoStart(on)
                onIntensitySelected: preset => root.settings.applyIntensity(preset)
                onValueSelected: (key, value) => root.settings.setConfigValue(key, value)
                onTopicEdited: text => root.settings.setTopic(text)
                onGameAdded: text => root.settings.addGame(text)
                onGameRemoved: name => root.settings.removeGame(name)
                onTestPushRequested: root.dashboard.sendTestPush()
            }
        }
    }

    // What came of the last restore or delete; the panel may be rebuilt
    // meanwhile, so it is kept here.
    // What came of the last restore or delete: {ok, key, args}.
    property var quarantineAnswer: ({})

    Component {
        id: feedPanel
        FeedPanel {
            objectName: "feedPanel"
            model: root.dashboard.search.active ? root.dashboard.found : root.dashboard.feed
            search: root.dashboard.search
            filter: root.dashboard.feedFilter
            running: root.monitor.running
            viewState: root.dashboard.view
            onFilterSelected: source => root.dashboard.setFeedFilter(source)
            onClearRequested: root.dashboard.clearLogs()
            onSearchRequested: text => root.dashboard.searchHistory(text)
            onSearchCleared: root.dashboard.clearSearch()
        }
    }
    Component {
        id: connectionsPanel
        ConnectionsPanel {
            objectName: "connectionsPanel"
            model: root.dashboard.connections
            total: root.monitor.connCount
            flagged: root.monitor.suspiciousCount
            suspiciousOnly: root.dashboard.suspiciousOnly
            unreadable: root.monitor.connsUnreadable
            problem: ViewLogic.readProblem("Tarnwick.conns.json", root.monitor.connsUnreadable,
                                           root.monitor.connsSkipped, AppMode.turkish)
            onSuspiciousOnlySelected: on => root.dashboard.setSuspiciousOnly(on)
        }
    }
    Component {
        id: quarantinePanel
        QuarantinePanel {
            objectName: "quarantinePanel"
            model: root.dashboard.quarantine
            problem: ViewLogic.readProblem("quarantine", root.monitor.quarantineUnreadable,
                                           root.monitor.quarantineSkipped, AppMode.turkish)
            message: root.quarantineAnswer.key ? ViewLogic.answerText(root.quarantineAnswer.key,
                                                                      root.quarantineAnswer.args || [],
                                                                      AppMode.turkish)
                                               : ""
            messageOk: !!root.quarantineAnswer.ok
            onRestoreRequested: id => root.dashboard.restoreQuarantine(id)
            onDeleteRequested: id => root.dashboard.deleteQuarantine(id)
        }
    }

    ClearLogsDialog {
        id: clearDialog
        objectName: "clearLogsDialog"
        running: root.monitor.running
        onConfirmed: root.dashboard.confirmClearLogs()
    }
    // The finding of a clicked notification, whatever tab is open.
    AlertDetailDialog {
        id: notifiedDetail
        objectName: "notifiedDetail"
    }
    Connections {
        target: root.dashboard
        function onClearLogsRequested() {
            clearDialog.opener = root.Window.activeFocusItem
            clearDialog.open()
        }
        function onTestPushFinished(ok) { settingsPanel.testPushFinished(ok) }
        function onQuarantineActionFinished(ok, answer) { root.quarantineAnswer = answer }
        function onAnswered(answer) { answerLine.show(answer) }
        function onDetailRequested(alert) { notifiedDetail.show(alert, root.Window.activeFocusItem) }
    }
}
