// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Tarnwick
import TarnwickTest

// The settings list: which rows exist, what each reports, and the three
// rows that keep their own state.
Item {
    id: root
    width: 600
    height: 900

    Component { id: spyComponent; SignalSpy {} }
    Component {
        id: configComponent
        QtObject {
            property string intensity: "Monitor"
            property string toastMinSeverity: "Medium"
            property bool autoResponseEnabled: false
            property string autoResponseMinSeverity: "Critical"
            property bool autoResponseSuspend: true
            property bool autoRemovePersistence: true
            property bool autoStopRansomware: true
            property bool autoStopNetworkThreat: true
            property bool autoKillOnCritical: false
            property bool autoQuarantine: false
            property string ntfyTopic: ""
            property bool gameModeEnabled: true
            property var gameProcesses: []
            property var ransomwareBurstCount: 20
            property var ransomwareWindowSecs: 10
        }
    }
    Component { id: panelComponent; SettingsPanel { width: 560; height: 880 } }
    Component { id: stepperComponent; StepperRow { width: 400 } }
    Component { id: segmentComponent; SegmentRow { width: 400 } }
    Component { id: toggleComponent; ToggleRow {} }
    Component { id: topicComponent; PhoneTopicRow { width: 400 } }
    Component { id: gamesComponent; GameProcessManager { width: 400 } }
    Component { id: pushComponent; TestPushButton {} }

    TestCase {
        name: "SettingsRows"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }
        function shownRows(panel) {
            const rows = []
            for (let n = 1; n <= 24; ++n) {
                const row = findChild(panel, "row" + n)
                verify(row !== null, "row " + n)
                if (row.visible)
                    rows.push(n)
            }
            return rows
        }
        function range(a, b) {
            const r = []
            for (let i = a; i <= b; ++i)
                r.push(i)
            return r
        }

        function test_rowsFollowConfiguration_data() {
            return [
                { tag: "Monitor, game mode on", cfg: {}, rows: range(1, 5).concat(range(7, 10), range(18, 24)) },
                { tag: "Monitor, game mode off", cfg: { gameModeEnabled: false },
                  rows: range(1, 5).concat(range(8, 10), range(18, 24)) },
                { tag: "Balanced", cfg: { intensity: "Balanced", autoResponseEnabled: true },
                  rows: range(1, 5).concat(range(7, 16), range(18, 24)) },
                { tag: "Enterprise keeps game mode value hidden",
                  cfg: { intensity: "Enterprise", autoResponseEnabled: true, autoKillOnCritical: true, gameModeEnabled: true },
                  rows: range(1, 4).concat([6], range(8, 24)) }
            ]
        }
        function test_rowsFollowConfiguration(data) {
            const config = createTemporaryObject(configComponent, root, data.cfg)
            const panel = createTemporaryObject(panelComponent, root, { config: config })
            compare(shownRows(panel), data.rows)
        }

        function test_changesAreReportedNotApplied_data() {
            return [ { tag: "dark English", dark: true, turkish: false },
                     { tag: "light Turkish", dark: false, turkish: true } ]
        }
        function test_changesAreReportedNotApplied(data) {
            TestMode.setDark(data.dark)
            TestMode.setTurkish(data.turkish)
            const config = createTemporaryObject(configComponent, root, { intensity: "Custom" })
            const panel = createTemporaryObject(panelComponent, root, { config: config })
            waitForRendering(panel)
            const values = spyOn(panel, "valueSelected")
            const presets = spyOn(panel, "intensitySelected")
            const autoStart = spyOn(panel, "autoStartSelected")

            compare(findChild(findChild(panel, "row5"), "toggleTitle").text, data.turkish ? "Oyun modu" : "Game mode")
            compare(findChild(panel, "row9").text, data.turkish ? "OTOMATIK YANIT" : "AUTO-RESPONSE")
            compare(findChild(panel, "presetDescription").text, data.turkish ? "Aşağıda ince ayar" : "Fine-tuned below")
            for (const p of ["Monitor", "Balanced", "Aggressive", "Enterprise"])
                verify(!findChild(panel, "preset_" + p).selected, p)

            const gameSwitch = findChild(findChild(panel, "row5"), "switch")
            mouseClick(gameSwitch)
            compare(values.signalArguments[0][0], "game_mode_enabled")
            compare(values.signalArguments[0][1], false)
            verify(findChild(panel, "row7").visible)   // unchanged until the owner stores it

            const medium = findChild(findChild(panel, "row8"), "segment_Medium")
            mouseClick(medium)
            compare(values.signalArguments[1][0], "toast_min_severity")
            compare(values.signalArguments[1][1], "Medium")
            compare(findChild(findChild(panel, "row8"), "segment_Low").text, "Low")

            mouseClick(findChild(panel, "preset_Balanced"))
            compare(presets.signalArguments[0][0], "Balanced")
            mouseClick(findChild(findChild(panel, "row1"), "switch"))
            compare(autoStart.signalArguments[0][0], true)

            config.intensity = "Enterprise"
            verify(findChild(panel, "preset_Enterprise").selected)
            compare(findChild(panel, "presetDescription").text,
                    data.turkish ? "Tam kilit \u2014 her şey açık" : "Max lockdown \u2014 everything on")
        }

        function test_segmentSelection_data() {
            return [
                { tag: "exact option", value: "High", selected: "High" },
                { tag: "lower case matches nothing", value: "high", selected: "" },
                { tag: "option of another row", value: "Low", selected: "" }
            ]
        }
        function test_segmentSelection(data) {
            const row = createTemporaryObject(segmentComponent, root,
                { options: ["High", "Critical"], value: data.value, label: "Act at" })
            const spy = spyOn(row, "selected")
            for (const o of ["High", "Critical"])
                compare(findChild(row, "segment_" + o).selected, o === data.selected, o)
            mouseClick(findChild(row, "segment_High"))
            compare(spy.signalArguments[0][0], "High")
        }

        // Options stand side by side, on the label's line, when they fit.
        function test_segmentsInOneLine_data() {
            return [
                { tag: "two options", options: ["High", "Critical"] },
                { tag: "four options", options: ["Low", "Medium", "High", "Critical"] }
            ]
        }
        function test_segmentsInOneLine(data) {
            const row = createTemporaryObject(segmentComponent, root,
                { options: data.options, value: "High", label: "Act at", icon: "tune" })
            waitForRendering(row)
            const label = findChild(row, "segmentLabel")
            const labelCentre = label.mapToItem(row, 0, label.height / 2).y
            let lastRight = -1
            for (const o of data.options) {
                const seg = findChild(row, "segment_" + o)
                const p = seg.mapToItem(row, 0, 0)
                fuzzyCompare(p.y + seg.height / 2, labelCentre, 1, o + " on the label's line")
                verify(p.x > lastRight, o + " right of the one before")
                lastRight = p.x + seg.width
            }
            verify(lastRight <= row.width + 0.5, "all inside the row")
        }

        // Icon and switch are centred on the title and subtitle.
        function test_toggleRowAligned_data() {
            return [
                { tag: "one line", width: 400, inPanel: false },
                { tag: "wrapped", width: 220, inPanel: false },
                { tag: "first row of the settings", width: 560, inPanel: true },
                { tag: "first row of a narrow settings panel", width: 380, inPanel: true }
            ]
        }
        function test_toggleRowAligned(data) {
            let row
            if (data.inPanel) {
                const config = createTemporaryObject(configComponent, root)
                const panel = createTemporaryObject(panelComponent, root, { config: config, width: data.width })
                waitForRendering(panel)
                row = findChild(panel, "row1")
            } else {
                row = createTemporaryObject(toggleComponent, root,
                    { width: data.width, icon: "rocket_launch", title: "Start at login",
                      subtitle: "Launch Tarnwick automatically when you log in" })
                waitForRendering(row)
            }
            // The text as drawn, not the boxes around it.
            const title = findChild(row, "toggleTitle")
            const sub = findChild(row, "toggleSubtitle")
            const textTop = title.mapToItem(row, 0, 0).y
            const textBottom = sub.mapToItem(row, 0, sub.contentHeight).y
            const sw = findChild(row, "switch")
            fuzzyCompare(sw.mapToItem(row, 0, sw.height / 2).y, (textTop + textBottom) / 2, 1.5)
            fuzzyCompare(row.height, Math.max(textBottom - textTop, sw.height), 1.5)
        }

        function test_stepperClamps_data() {
            return [
                { tag: "minus at the lower bound", value: 10, min: 10, max: 200, step: 5, plus: 15, minus: 10 },
                { tag: "plus at the upper bound", value: 60, min: 3, max: 60, step: 1, plus: 60, minus: 59 },
                { tag: "below the range", value: 5, min: 10, max: 200, step: 5, plus: 10, minus: 10 },
                { tag: "above the range", value: 300, min: 10, max: 200, step: 5, plus: 200, minus: 200 }
            ]
        }
        function test_stepperClamps(data) {
            TestMode.setTurkish(false)
            const row = createTemporaryObject(stepperComponent, root,
                { value: data.value, min: data.min, max: data.max, step: data.step, unit: "files", label: "Burst" })
            compare(findChild(row, "stepperValue").text, data.value + " files")
            const spy = spyOn(row, "stepped")
            mouseClick(findChild(row, "plus"))
            mouseClick(findChild(row, "minus"))
            compare(spy.count, 2)
            compare(spy.signalArguments[0][0], data.plus)
            compare(spy.signalArguments[1][0], data.minus)
            compare(findChild(row, "stepperValue").text, data.value + " files")
        }
    }

    TestCase {
        name: "PhoneTopicRow"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function test_firstRefreshFillsEmptyField() {
            const row = createTemporaryObject(topicComponent, root, { topic: "" })
            const field = findChild(row, "topicField")
            compare(field.text, "")
            compare(field.placeholderText, "your-secret-topic")
            row.topic = "alerts-7f3"
            compare(field.text, "alerts-7f3")
            // Still untouched by the user: the field keeps following.
            row.topic = "other"
            compare(field.text, "other")
        }

        function test_typingKeepsTrailingSpaceAndStopsOverwrites() {
            const row = createTemporaryObject(topicComponent, root, { topic: "" })
            const field = findChild(row, "topicField")
            const edits = spyOn(row, "edited")
            mouseClick(field)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_Space)
            compare(edits.count, 3)
            compare(edits.signalArguments[2][0], "ab ")
            // The owner stores the topic trimmed.
            row.topic = "ab"
            compare(field.text, "ab ")
            row.topic = "elsewhere"
            compare(field.text, "ab ")
            keyClick(Qt.Key_Return)
            compare(edits.count, 4)
            compare(edits.signalArguments[3][0], "ab ")
        }

        function test_clearedFieldIsRefilled() {
            const row = createTemporaryObject(topicComponent, root, { topic: "abc" })
            const field = findChild(row, "topicField")
            const edits = spyOn(row, "edited")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            compare(edits.signalArguments[edits.count - 1][0], "")
            row.topic = ""
            compare(field.text, "")
            row.topic = "from-file"
            compare(field.text, "from-file")
        }
    }

    TestCase {
        name: "GameProcessManager"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function test_submitRules() {
            const editor = createTemporaryObject(gamesComponent, root, { processes: ["gta5.exe", "doom.exe"] })
            const added = spyOn(editor, "added")
            const removed = spyOn(editor, "removed")
            const field = findChild(editor, "gameField")
            // A Linux example on Linux, the design's on Windows.
            compare(field.placeholderText, Qt.platform.os === "windows" ? "gta5.exe" : "factorio")

            field.text = "   "
            mouseClick(findChild(editor, "addGame"))
            compare(added.count, 0)
            compare(field.text, "   ")

            field.text = "Game.EXE"
            mouseClick(findChild(editor, "addGame"))
            compare(added.count, 1)
            compare(added.signalArguments[0][0], "Game.EXE")
            compare(field.text, "")

            field.forceActiveFocus()
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Return)
            compare(added.count, 2)
            compare(added.signalArguments[1][0], "x")
            compare(field.text, "")

            const chip = findChild(editor, "game_doom.exe")
            verify(chip !== null)
            mouseClick(findChild(chip, "removeGame"))
            compare(removed.signalArguments[0][0], "doom.exe")
        }

        function test_typedNameLostWhenEditorLeaves() {
            const config = createTemporaryObject(configComponent, root)
            const panel = createTemporaryObject(panelComponent, root, { config: config })
            let field = findChild(panel, "gameField")
            field.text = "half-typed"
            config.gameModeEnabled = false
            tryVerify(() => findChild(panel, "gameField") === null)
            config.gameModeEnabled = true
            field = findChild(panel, "gameField")
            compare(field.text, "")
        }
    }

    TestCase {
        name: "TestPushButton"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function test_disabledIgnoresTaps() {
            TestMode.setTurkish(false)
            const button = createTemporaryObject(pushComponent, root, { enabled: false })
            const sends = spyOn(button, "send")
            mouseClick(button)
            button.go()
            compare(sends.count, 0)
            compare(button.status, "")
            compare(findChild(button, "pushText").color, FW.textFaint)
            compare(findChild(button, "pushText").text, "Send test push")
        }

        function test_statesAndReturnToIdle_data() {
            return [
                { tag: "sent, English", ok: true, turkish: false, text: "Sent \u2014 check your phone", tone: "green", icon: "check_circle" },
                { tag: "failed, Turkish", ok: false, turkish: true, text: "Başarısız \u2014 konuyu/bağlantıyı kontrol et", tone: "red", icon: "error" }
            ]
        }
        function test_statesAndReturnToIdle(data) {
            TestMode.setTurkish(data.turkish)
            const button = createTemporaryObject(pushComponent, root, { enabled: true })
            const sends = spyOn(button, "send")
            const text = findChild(button, "pushText")
            compare(text.color, FW.text)
            mouseClick(button)
            compare(sends.count, 1)
            compare(text.text, data.turkish ? "Gönderiliyor\u2026" : "Sending\u2026")
            compare(text.color, FW.textDim)
            compare(findChild(button, "pushIcon").name, "hourglass_empty")
            mouseClick(button)
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(sends.count, 1)

            const changes = spyOn(button, "statusChanged")
            const shownAt = Date.now()
            button.finish(data.ok)
            compare(text.text, data.text)
            compare(text.color, FW[data.tone])
            compare(button.borderColor, FW[data.tone])
            compare(findChild(button, "pushIcon").name, data.icon)
            // The result stays for its three seconds, then the button is idle
            // again: one change to the result and one back, nothing between.
            tryCompare(button, "status", "", button.resultMs + 3000)
            verify(Date.now() - shownAt >= button.resultMs - 20, "went back after " + (Date.now() - shownAt) + " ms")
            compare(changes.count, 2)
            compare(text.text, data.turkish ? "Test bildirimi gönder" : "Send test push")
        }

        function test_panelDisablesWithoutTopic() {
            const config = createTemporaryObject(configComponent, root, { ntfyTopic: "  " })
            const panel = createTemporaryObject(panelComponent, root, { config: config })
            const requests = spyOn(panel, "testPushRequested")
            const button = findChild(panel, "row24")
            verify(!button.enabled)
            button.go()
            compare(requests.count, 0)
            config.ntfyTopic = "topic"
            verify(button.enabled)
            button.go()
            compare(requests.count, 1)
            panel.testPushFinished(true)
            compare(button.status, "ok")
        }
    }
}
