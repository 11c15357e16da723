// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Tarnwick
import TarnwickTest

// The whole dashboard over the fixture folder, walked with Tab as a keyboard
// user walks it: on every tab, in both languages, every stop is in view,
// shows its focus ring and has a name; the walk reaches every control in
// reading order; the feed opens a finding with Enter and gets the focus
// back when the dialog closes.
Item {
    id: root
    width: 1180
    height: 760

    Component {
        id: dashboardComponent
        Dashboard {
            anchors.fill: parent
            dashboard: Fixture.dashboard()
        }
    }

    TestCase {
        id: testCase
        name: "KeyboardWalk"
        when: windowShown

        property var dash: null
        property var state: null

        function initTestCase() {
            state = Fixture.dashboard()
            verify(state !== null, "fixture dashboard")
            tryVerify(() => state.settings.configLoaded && state.monitor.running && state.feed.count > 0, 10000)
            dash = dashboardComponent.createObject(root)
        }

        function modes(data) {
            TestMode.setDark(data.dark)
            TestMode.setTurkish(data.turkish)
        }

        // The item whose look tells the focus: the focused item itself, or
        // the chosen row of a focused list.
        function shownFocus(item) {
            if (item instanceof ListView) {
                verify(item.currentItem !== null, "a focused list has a chosen row")
                return item.currentItem
            }
            return item
        }

        function ancestors(item) {
            const out = []
            for (let p = item.parent; p; p = p.parent)
                out.push(p)
            return out
        }

        // The section of the dashboard an item belongs to, in reading order.
        readonly property var sections: ["topBar", "configBanner", "leftTabs", "tabPanel", "settingsPanel"]
        function sectionOf(item) {
            for (const p of [item].concat(ancestors(item))) {
                const i = sections.indexOf(p.objectName)
                if (i >= 0)
                    return i
            }
            return -1
        }

        // Where an item stands in its section's layout, whatever the scroll:
        // a list's row stands where its list does.
        function layoutRect(item) {
            for (const p of ancestors(item)) {
                if (p instanceof ListView) {
                    item = p
                    break
                }
            }
            for (const p of ancestors(item)) {
                if (p instanceof Flickable)
                    return item.mapToItem(p.contentItem, 0, 0, item.width, item.height)
            }
            return item.mapToItem(root, 0, 0, item.width, item.height)
        }

        function checkInView(target, label) {
            verify(target.visible, label + " visible")
            const r = target.mapToItem(root, 0, 0, target.width, target.height)
            verify(r.width > 0 && r.height > 0, label + " has a size")
            verify(r.x >= -0.5 && r.y >= -0.5 && r.x + r.width <= root.width + 0.5
                   && r.y + r.height <= root.height + 0.5,
                   label + " inside the window: " + JSON.stringify(r))
            for (const p of ancestors(target)) {
                verify(p.visible && p.opacity > 0, label + " under a shown parent")
                if (p.clip) {
                    const c = p.mapToItem(root, 0, 0, p.width, p.height)
                    verify(r.y >= c.y - 0.5 && r.y + r.height <= c.y + c.height + 0.5
                           && r.x >= c.x - 0.5 && r.x + r.width <= c.x + c.width + 0.5,
                           label + " not cut off by " + (p.objectName || p) + ": " + JSON.stringify(r)
                           + " in " + JSON.stringify(c))
                }
            }
        }

        function checkRing(target, label) {
            const ring = findChild(target, "focusRing")
            verify(ring !== null, label + " has a focus ring")
            verify(ring.visible && ring.border.width >= 2 && ring.width > 0, label + " shows its focus ring: ")
        }

        function nameOf(item) {
            return item.Accessible.name
        }

        // Every control a user could reach: shown, enabled, taking Tab.
        function reachable(item, out) {
            if (!item || item.children === undefined || !item.visible || !item.enabled)
                return
            if (item.activeFocusOnTab)
                out.push(item)
            for (let i = 0; i < item.children.length; ++i)
                reachable(item.children[i], out)
        }

        // Tabs round the whole window once, checking each stop while it
        // has the focus.
        function walk(check) {
            root.forceActiveFocus()
            const stops = []
            for (let step = 0; step < 200; ++step) {
                keyClick(Qt.Key_Tab)
                const item = root.Window.activeFocusItem
                verify(item !== null, "Tab lands somewhere")
                if (stops.length > 0 && item === stops[0])
                    return stops
                verify(stops.indexOf(item) < 0, "no stop twice before the walk comes round: "
                       + (item.objectName || item) + " after " + stops.length)
                stops.push(item)
                check(item)
            }
            fail("Tab never came round to the first stop")
        }

        function test_tabWalk_data() {
            const rows = []
            for (const m of [{ lang: "English", dark: true, turkish: false },
                             { lang: "Turkish", dark: false, turkish: true }])
                for (const tab of [0, 1, 2])
                    rows.push({ tag: m.lang + " tab " + tab, dark: m.dark, turkish: m.turkish, tab: tab })
            return rows
        }
        function test_tabWalk(data) {
            modes(data)
            state.setTab(data.tab)
            const panelName = ["feedPanel", "connectionsPanel", "quarantinePanel"][data.tab]
            tryVerify(() => findChild(dash, panelName) !== null)
            waitForRendering(dash)

            let previous = null
            const stops = walk(item => {
                const label = (item.objectName || String(item)) + " (" + nameOf(item) + ")"
                const target = shownFocus(item)
                checkInView(target, label)
                checkRing(target, label)
                verify(nameOf(item) !== undefined && nameOf(item).trim() !== "", label + " has a name")

                // Reading order: sections in turn, and inside one section
                // line by line, left to right.
                const section = sectionOf(item)
                verify(section >= 0, label + " is in a known section")
                if (previous !== null) {
                    verify(section >= previous.section, label + " after section " + sections[previous.section])
                    if (section === previous.section) {
                        const r = layoutRect(item)
                        const nextLine = r.y + r.height / 2 > previous.rect.y + previous.rect.height
                        verify(nextLine || r.x >= previous.rect.x,
                               label + " reads after " + previous.label)
                    }
                }
                previous = { section: section, rect: layoutRect(item), label: label }
            })
            verify(stops.length > 10, "stops: " + stops.length)

            // Nothing that takes Tab was left out.
            const all = []
            reachable(dash, all)
            // A list is reached when its chosen row takes the focus.
            for (const item of all)
                verify(stops.some(stop => stop === item || ancestors(stop).indexOf(item) >= 0),
                       "reached by Tab: " + (item.objectName || item) + " " + nameOf(item))

            // The names are in the current language.
            const names = stops.map(nameOf)
            const expected = data.turkish
                ? ["Tema: Açık", "Dil: Türkçe", "Canlı akış", "Bağlantılar", "Karantina", "Açılışta başlat"]
                : ["Theme: Dark", "Language: English", "Live feed", "Connections", "Quarantine", "Start at login"]
            for (const name of expected)
                verify(names.indexOf(name) >= 0, "a stop named " + name + " in " + JSON.stringify(names))
        }

        function test_feedOpensWithEnterAndTakesFocusBack_data() {
            return [ { tag: "English", dark: true, turkish: false }, { tag: "Turkish", dark: false, turkish: true } ]
        }
        function test_feedOpensWithEnterAndTakesFocusBack(data) {
            modes(data)
            state.setTab(0)
            tryVerify(() => findChild(dash, "feedList") !== null)
            const list = findChild(dash, "feedList")
            list.currentIndex = 0
            list.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(list.currentIndex, 2)
            const chosen = list.currentItem
            checkRing(chosen, "chosen tile")
            keyClick(Qt.Key_Return)
            const dialog = findChild(dash, "detailDialog")
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "detailTitle").text, chosen.title)

            // Inside the dialog the focus is on Close, ringed, and Tab stays in.
            const close = findChild(dialog.contentItem, "closeButton")
            verify(close.activeFocus)
            checkRing(close, "Close")
            keyClick(Qt.Key_Tab)
            let inside = root.Window.activeFocusItem
            verify(ancestors(inside).indexOf(dialog.contentItem) >= 0 || inside === close, "focus stays in the dialog")

            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            tryVerify(() => list.activeFocus)
            compare(list.currentIndex, 2)
            checkRing(list.currentItem, "tile after the dialog")

            // Space opens it too, and a click on a tile gives the focus back to that tile.
            keyClick(Qt.Key_Space)
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            root.forceActiveFocus()
            list.positionViewAtIndex(1, ListView.Contain)
            mouseClick(list.itemAtIndex(1))
            tryVerify(() => dialog.opened)
            mouseClick(findChild(dialog.contentItem, "closeButton"))
            tryVerify(() => !dialog.visible)
            tryVerify(() => list.activeFocus)
            compare(list.currentIndex, 1)
        }
    }
}
