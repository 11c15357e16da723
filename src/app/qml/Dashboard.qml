// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The one screen: top bar, status hero, sentinel row, stats strip, then the
// tabs with their panel (three fifths) beside the settings (two fifths).
// Nothing scrolls as a whole; the panels scroll their own lists.
Item {
    id: root
    required property DashboardState dashboard

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        TopBar {
            objectName: "topBar"
            Layout.fillWidth: true
            running: root.dashboard.running
            filesPresent: root.dashboard.filesPresent
            busy: root.dashboard.busy
            dark: AppMode.dark
            turkish: AppMode.turkish
            onStartRequested: root.dashboard.startEngine()
            onStopRequested: root.dashboard.stopEngine()
            onToggleDark: root.dashboard.setDark(!AppMode.dark)
            onToggleTurkish: root.dashboard.setTurkish(!AppMode.turkish)
        }
        StatusHero {
            objectName: "statusHero"
            Layout.fillWidth: true
            worst: root.dashboard.worstRecent
            running: root.dashboard.running
            threatsToday: root.dashboard.threatsToday
        }
        SentinelRow {
            objectName: "sentinelRow"
            Layout.fillWidth: true
            lastBySource: root.dashboard.lastBySource
            running: root.dashboard.running
        }
        StatsStrip {
            objectName: "statsStrip"
            Layout.fillWidth: true
            actions: root.dashboard.actions
            peakRisk: root.dashboard.peakRisk
            quarantineCount: root.dashboard.quarantineCount
            totalAlerts: root.dashboard.totalAlerts
            uptimeLabel: root.dashboard.uptimeLabel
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
                    connCount: root.dashboard.connCount
                    suspiciousCount: root.dashboard.suspiciousCount
                    quarantineCount: root.dashboard.quarantineCount
                    onSelected: index => root.dashboard.setTab(index)
                }
                // Only the selected tab's panel exists.
                Loader {
                    objectName: "tabPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    sourceComponent: root.dashboard.tab === 1 ? connectionsPanel
                                   : root.dashboard.tab === 2 ? quarantinePanel : feedPanel
                }
            }
            SettingsPanel {
                id: settings
                objectName: "settingsPanel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 2
                config: root.dashboard
                autoStart: root.dashboard.autoStart
                onAutoStartSelected: on => root.dashboard.setAutoStart(on)
                onIntensitySelected: preset => root.dashboard.applyIntensity(preset)
                onValueSelected: (key, value) => root.dashboard.setConfigValue(key, value)
                onTopicEdited: text => root.dashboard.setTopic(text)
                onGameAdded: text => root.dashboard.addGame(text)
                onGameRemoved: name => root.dashboard.removeGame(name)
                onTestPushRequested: root.dashboard.sendTestPush()
            }
        }
    }

    Component {
        id: feedPanel
        FeedPanel {
            objectName: "feedPanel"
            model: root.dashboard.feed
            filter: root.dashboard.feedFilter
            onFilterSelected: source => root.dashboard.setFeedFilter(source)
            onClearRequested: root.dashboard.clearLogs()
        }
    }
    Component {
        id: connectionsPanel
        ConnectionsPanel {
            objectName: "connectionsPanel"
            model: root.dashboard.connections
            total: root.dashboard.connCount
            flagged: root.dashboard.suspiciousCount
            suspiciousOnly: root.dashboard.suspiciousOnly
            onSuspiciousOnlySelected: on => root.dashboard.setSuspiciousOnly(on)
        }
    }
    Component {
        id: quarantinePanel
        QuarantinePanel {
            objectName: "quarantinePanel"
            model: root.dashboard.quarantine
            onRestoreRequested: id => root.dashboard.restoreQuarantine(id)
            onDeleteRequested: id => root.dashboard.deleteQuarantine(id)
        }
    }

    ClearLogsDialog {
        id: clearDialog
        objectName: "clearLogsDialog"
        onConfirmed: root.dashboard.confirmClearLogs()
    }
    Connections {
        target: root.dashboard
        function onClearLogsRequested() { clearDialog.open() }
        function onTestPushFinished(ok) { settings.testPushFinished(ok) }
    }
}
