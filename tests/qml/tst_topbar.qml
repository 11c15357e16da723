// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Tarnwick
import TarnwickTest

// The top bar, its engine button and the tab row, in both languages and
// both themes.
Item {
    id: root
    width: 1180
    height: 300

    Component { id: topBarComponent; TopBar { width: 1100 } }
    Component { id: tabsComponent; LeftTabs { width: 700 } }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "TopBar"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function init_data() {
            return [
                { tag: "dark English", dark: true, turkish: false },
                { tag: "light Turkish", dark: false, turkish: true }
            ]
        }

        function modes(data) {
            TestMode.setDark(data.dark)
            TestMode.setTurkish(data.turkish)
        }

        function test_engineStatusText_data() { return init_data() }
        function test_engineStatusText(data) {
            modes(data)
            const bar = createTemporaryObject(topBarComponent, root,
                { running: false, engineState: EngineState.NotInstalled, lookedAt: "/usr/bin/Tarnwick_engine",
                  turkish: data.turkish, dark: data.dark })
            const status = findChild(bar, "engineStatus")
            compare(status.text, data.turkish ? "Motor kurulu değil" : "Engine not installed")
            compare(status.Accessible.name, status.text + ": /usr/bin/Tarnwick_engine")
            compare(findChild(findChild(bar, "liveDot"), "dot").color, FW.textFaint)
            bar.engineState = EngineState.Stopped
            compare(status.text, data.turkish ? "Motor kapalı" : "Engine offline")
            bar.engineState = EngineState.Starting
            compare(status.text, data.turkish ? "Başlatılıyor…" : "Starting…")
            bar.running = true
            bar.engineState = EngineState.Running
            compare(status.text, data.turkish ? "Motor çalışıyor" : "Engine running")
            compare(findChild(findChild(bar, "liveDot"), "dot").color, FW.green)
            // Fixed texts stay English in both languages.
            compare(findChild(bar, "languageButton").text, data.turkish ? "TR" : "EN")
            compare(findChild(bar, "tagline").text, data.turkish ? "DAVRANIŞSAL NÖBETÇİ" : "BEHAVIORAL SENTINEL")
        }

        function test_engineButtonStates_data() {
            const rows = []
            const modes = init_data()
            const states = [
                { running: false, busy: false, label: "Start protection", accent: true, spinner: false },
                { running: true, busy: false, label: "Stop", accent: false, spinner: false },
                { running: false, busy: true, label: "Working\u2026", accent: true, spinner: true },
                { running: true, busy: true, label: "Working\u2026", accent: false, spinner: true }
            ]
            for (const m of modes)
                for (const s of states)
                    rows.push(Object.assign({ tag: m.tag + " running=" + s.running + " busy=" + s.busy }, m, s))
            return rows
        }
        function test_engineButtonStates(data) {
            modes(data)
            const bar = createTemporaryObject(topBarComponent, root, { running: data.running, busy: data.busy })
            const button = findChild(bar, "engineButton")
            const starts = spyOn(bar, "startRequested")
            const stops = spyOn(bar, "stopRequested")
            compare(findChild(button, "label").text, data.label)
            compare(findChild(button, "label").color, data.accent ? FW.green : FW.textDim)
            compare(findChild(button, "spinner").visible, data.spinner)
            compare(findChild(button, "mark").visible, !data.spinner)
            compare(button.Accessible.name, data.label)

            mouseClick(button)
            mouseClick(button)
            button.forceActiveFocus()
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            const expected = data.busy ? 0 : 4
            compare(starts.count, data.running ? 0 : expected)
            compare(stops.count, data.running ? expected : 0)
        }

        // A change of engine state moves nothing in the bar: the button and
        // the status keep their widths whatever they say.
        function test_noShiftWhenLabelsChange_data() { return init_data() }
        function test_noShiftWhenLabelsChange(data) {
            modes(data)
            const bar = createTemporaryObject(topBarComponent, root, { running: false, busy: false })
            waitForRendering(bar)
            const lang = findChild(bar, "languageButton")
            const button = findChild(bar, "engineButton")
            const status = findChild(bar, "engineStatus")
            const x0 = lang.mapToItem(bar, 0, 0).x
            const w0 = button.width
            const s0 = status.width
            const states = [
                { running: true, busy: false, engineState: EngineState.Running },
                { running: false, busy: true, engineState: EngineState.Starting },
                { running: false, busy: false, engineState: EngineState.Stopped },
                { running: false, busy: false, engineState: EngineState.NotInstalled }
            ]
            for (const st of states) {
                bar.running = st.running
                bar.busy = st.busy
                bar.engineState = st.engineState
                waitForRendering(bar)
                compare(button.width, w0, findChild(button, "label").text)
                compare(status.width, s0, status.text)
                compare(lang.mapToItem(bar, 0, 0).x, x0, status.text)
                verify(status.implicitWidth <= status.width + 0.5, "status not cut: " + status.text)
            }
        }

        function test_toggles() {
            const bar = createTemporaryObject(topBarComponent, root, { dark: true, turkish: false })
            const dark = spyOn(bar, "toggleDark")
            const turkish = spyOn(bar, "toggleTurkish")
            mouseClick(findChild(bar, "themeButton"))
            mouseClick(findChild(bar, "languageButton"))
            compare(dark.count, 1)
            compare(turkish.count, 1)
            bar.dark = false
            compare(findChild(bar, "themeButton").glyph, "light_mode")
        }
    }

    TestCase {
        name: "LeftTabs"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function badgeOf(tabs, index) {
            const tab = findChild(tabs, "tab" + index)
            const badge = findChild(tab, "badge")
            return { shown: badge.visible, text: findChild(badge, "badgeText").text, tone: badge.tone }
        }

        function test_badges_data() {
            return [
                { tag: "no connections", conn: 0, susp: 0, quar: 0, connBadge: "0", connTone: "textFaint", quarShown: false },
                { tag: "only clean connections", conn: 5, susp: 0, quar: 0, connBadge: "5", connTone: "textFaint", quarShown: false },
                { tag: "flagged and quarantined", conn: 5, susp: 2, quar: 3, connBadge: "2", connTone: "orange", quarShown: true }
            ]
        }
        function test_badges(data) {
            const tabs = createTemporaryObject(tabsComponent, root,
                { connCount: data.conn, suspiciousCount: data.susp, quarantineCount: data.quar })
            verify(!badgeOf(tabs, 0).shown)
            const conn = badgeOf(tabs, 1)
            verify(conn.shown)
            compare(conn.text, data.connBadge)
            compare(conn.tone, FW[data.connTone])
            const quar = badgeOf(tabs, 2)
            compare(quar.shown, data.quarShown)
            if (data.quarShown) {
                compare(quar.text, String(data.quar))
                compare(quar.tone, FW.orange)
            }
        }

        function test_selectIncludingCurrent_data() {
            return [ { tag: "English", turkish: false }, { tag: "Turkish", turkish: true } ]
        }
        function test_selectIncludingCurrent(data) {
            TestMode.setTurkish(data.turkish)
            const tabs = createTemporaryObject(tabsComponent, root, { tab: 0 })
            const spy = spyOn(tabs, "selected")
            compare(findChild(tabs, "tab1").text, data.turkish ? "Bağlantılar" : "Connections")
            mouseClick(findChild(tabs, "tab0"))
            mouseClick(findChild(tabs, "tab2"))
            findChild(tabs, "tab1").forceActiveFocus()
            keyClick(Qt.Key_Enter)
            compare(spy.count, 3)
            compare(spy.signalArguments[0][0], 0)
            compare(spy.signalArguments[1][0], 2)
            compare(spy.signalArguments[2][0], 1)
        }
    }
}
