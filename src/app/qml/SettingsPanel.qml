// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// The engine configuration as one scrolling list of rows; every change is
// reported at once and saved by the owner. Rows whose condition does not
// hold are absent, never greyed out.
Panel {
    id: panel
    // The configuration shown: an object with the configuration's properties
    // (intensity, toastMinSeverity, autoResponseEnabled, …, ntfyTopic,
    // gameModeEnabled, gameProcesses, ransomwareBurstCount, ransomwareWindowSecs).
    property var config
    property bool autoStart: false

    signal autoStartSelected(bool on)
    signal intensitySelected(string preset)
    // One field changed: the configuration file's key and the new value.
    signal valueSelected(string key, var value)
    signal topicEdited(string text)
    signal gameAdded(string text)
    signal gameRemoved(string name)
    signal testPushRequested()

    // The result of the test push that testPushRequested started.
    function testPushFinished(ok) {
        pushButton.finish(ok)
    }

    function shown(row) {
        return ViewLogic.settingsRowShown(row, config.intensity, config.gameModeEnabled,
                                          config.autoResponseEnabled, config.autoKillOnCritical)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2
        Text {
            text: L.t("settings")
            color: FW.text
            font.pixelSize: 15
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            text: L.t("saved_instantly")
            color: FW.textFaint
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Flickable {
            id: scroller
            objectName: "settingsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 6
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // A row that takes the keyboard focus is scrolled into view: all
            // of it when it fits, the focused control in any case.
            readonly property Item focusedItem: Window.activeFocusItem
            onFocusedItemChanged: reveal(focusedItem)
            function reveal(item) {
                let row = item
                while (row && row.parent !== rows)
                    row = row.parent
                if (!row)
                    return
                const margin = 8
                const maxY = Math.max(0, contentHeight - height)
                const show = (top, bottom) => {
                    if (bottom > contentY + height)
                        contentY = Math.min(maxY, bottom - height)
                    if (top < contentY)
                        contentY = Math.max(0, top)
                }
                show(row.y - margin, row.y + row.height + margin)
                const r = item.mapToItem(rows, 0, 0, item.width, item.height)
                show(r.y - margin, r.y + r.height + margin)
            }

            ColumnLayout {
                id: rows
                width: scroller.width - 12
                spacing: 10

                ToggleRow {
                    objectName: "row1"
                    icon: "rocket_launch"
                    title: L.t("auto_start")
                    subtitle: L.t("auto_start_sub")
                    value: panel.autoStart
                    onToggled: on => panel.autoStartSelected(on)
                    Layout.fillWidth: true
                }
                SectionLabel {
                    objectName: "row2"
                    label: L.t("protection_level")
                    Layout.fillWidth: true
                }
                IntensitySelector {
                    objectName: "row3"
                    current: panel.config.intensity
                    onPresetSelected: preset => panel.intensitySelected(preset)
                    Layout.fillWidth: true
                }
                Item {
                    objectName: "row4"
                    implicitHeight: 2
                }
                ToggleRow {
                    objectName: "row5"
                    visible: panel.shown(5)
                    icon: "sports_esports"
                    title: L.t("game_mode")
                    subtitle: L.t("game_mode_sub")
                    value: panel.config.gameModeEnabled
                    onToggled: on => panel.valueSelected("game_mode_enabled", on)
                    Layout.fillWidth: true
                }
                RowLayout {
                    objectName: "row6"
                    visible: panel.shown(6)
                    spacing: 10
                    Layout.fillWidth: true
                    Icon {
                        name: "dns"
                        color: FW.textDim
                        size: 20
                    }
                    Text {
                        text: L.t("enterprise_no_game")
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        color: FW.textFaint
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                // Built only while shown, so a half-typed name goes with it.
                Loader {
                    id: gameLoader
                    objectName: "row7"
                    active: panel.shown(7)
                    visible: active
                    Layout.fillWidth: true
                    Layout.leftMargin: 30
                    sourceComponent: GameProcessManager {
                        processes: panel.config.gameProcesses
                        onAdded: text => panel.gameAdded(text)
                        onRemoved: name => panel.gameRemoved(name)
                    }
                }
                SegmentRow {
                    objectName: "row8"
                    icon: "notifications_active"
                    label: L.t("alert_me_at")
                    note: L.t("alert_me_at_note")
                    value: panel.config.toastMinSeverity
                    options: ["Low", "Medium", "High", "Critical"]
                    onSelected: option => panel.valueSelected("toast_min_severity", option)
                    Layout.fillWidth: true
                }
                SectionLabel {
                    objectName: "row9"
                    label: L.t("auto_response")
                    Layout.fillWidth: true
                }
                ToggleRow {
                    objectName: "row10"
                    icon: "bolt"
                    title: L.t("auto_response")
                    subtitle: L.t("auto_response_sub")
                    value: panel.config.autoResponseEnabled
                    onToggled: on => panel.valueSelected("auto_response_enabled", on)
                    Layout.fillWidth: true
                }
                SegmentRow {
                    objectName: "row11"
                    visible: panel.shown(11)
                    icon: "tune"
                    label: L.t("act_at")
                    value: panel.config.autoResponseMinSeverity
                    options: ["High", "Critical"]
                    onSelected: option => panel.valueSelected("auto_response_min_severity", option)
                    Layout.fillWidth: true
                }
                Repeater {
                    model: [
                        { row: 12, icon: "pause_circle", key: "suspend_processes", field: "autoResponseSuspend", json: "auto_response_suspend" },
                        { row: 13, icon: "lan", key: "stop_network_threats", field: "autoStopNetworkThreat", json: "auto_stop_network_threat" },
                        { row: 14, icon: "anchor", key: "remove_persistence", field: "autoRemovePersistence", json: "auto_remove_persistence" },
                        { row: 15, icon: "shield_moon", key: "stop_ransomware", field: "autoStopRansomware", json: "auto_stop_ransomware" },
                        { row: 16, icon: "dangerous", key: "kill_on_critical", field: "autoKillOnCritical", json: "auto_kill_on_critical" },
                        { row: 17, icon: "lock", key: "quarantine_on_kill", field: "autoQuarantine", json: "auto_quarantine" }
                    ]
                    delegate: ToggleRow {
                        required property var modelData
                        objectName: "row" + modelData.row
                        visible: panel.shown(modelData.row)
                        icon: modelData.icon
                        title: L.t(modelData.key)
                        subtitle: L.t(modelData.key + "_sub")
                        value: panel.config[modelData.field]
                        onToggled: on => panel.valueSelected(modelData.json, on)
                        Layout.fillWidth: true
                    }
                }
                SectionLabel {
                    objectName: "row18"
                    label: L.t("ransomware")
                    Layout.fillWidth: true
                }
                StepperRow {
                    objectName: "row19"
                    icon: "warning_amber"
                    label: L.t("burst_threshold")
                    unit: L.t("files_unit")
                    value: panel.config.ransomwareBurstCount
                    min: 10
                    max: 200
                    step: 5
                    onStepped: v => panel.valueSelected("ransomware_burst_count", v)
                    Layout.fillWidth: true
                }
                StepperRow {
                    objectName: "row20"
                    icon: "timer"
                    label: L.t("in_window_of")
                    unit: L.t("sec_unit")
                    value: panel.config.ransomwareWindowSecs
                    min: 3
                    max: 60
                    step: 1
                    onStepped: v => panel.valueSelected("ransomware_window_secs", v)
                    Layout.fillWidth: true
                }
                SectionLabel {
                    objectName: "row21"
                    label: L.t("phone_alerts")
                    Layout.fillWidth: true
                }
                PhoneTopicRow {
                    objectName: "row22"
                    topic: panel.config.ntfyTopic
                    onEdited: text => panel.topicEdited(text)
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "row23"
                    text: L.t("phone_hint")
                    color: FW.textFaint
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                TestPushButton {
                    id: pushButton
                    objectName: "row24"
                    enabled: ViewLogic.topicSet(panel.config.ntfyTopic)
                    onSend: panel.testPushRequested()
                    Layout.bottomMargin: 8
                }
            }
        }
    }
}
