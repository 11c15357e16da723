// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Tarnwick
import TarnwickTest

// The live feed with its filters and detail dialog, the connections panel
// and the quarantine panel.
Item {
    id: root
    width: 900
    height: 700

    Component { id: spyComponent; SignalSpy {} }
    Component { id: listModel; ListModel {} }
    Component { id: feedComponent; FeedPanel { width: 700; height: 500 } }
    Component { id: connComponent; ConnectionsPanel { width: 700; height: 400 } }
    Component { id: connRowComponent; ConnRow { width: 600 } }
    Component { id: quarantineComponent; QuarantinePanel { width: 700; height: 500 } }
    Component { id: dialogComponent; AlertDetailDialog {} }
    Component { id: clearComponent; ClearLogsDialog {} }

    TestCase {
        name: "Feed"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }
        function languages() {
            return [ { tag: "dark English", dark: true, turkish: false },
                     { tag: "light Turkish", dark: false, turkish: true } ]
        }
        function modes(data) {
            TestMode.setDark(data.dark)
            TestMode.setTurkish(data.turkish)
        }
        function alert(title, detail, severity, source) {
            return { title: title, detail: detail, severity: severity, source: source, hhmm: "09:07",
                     pid: 7, hasPid: true }
        }

        function test_emptyFeed_data() { return languages() }
        function test_emptyFeed(data) {
            modes(data)
            const model = createTemporaryObject(listModel, root)
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            compare(findChild(panel, "feedCount").text, "0")
            verify(findChild(panel, "emptyFeed").visible)
            verify(!findChild(panel, "feedList").visible)
            compare(findChild(panel, "emptyTitle").text, data.turkish ? "Henüz bulgu yok" : "No findings yet")
            // It claims patrolling only while an engine runs.
            compare(findChild(panel, "emptyLine").text, data.turkish ? "Koruma kapalı: hiçbir şey izlenmiyor."
                                                                     : "Protection is off: nothing is being watched.")
            panel.running = true
            compare(findChild(panel, "emptyLine").text, data.turkish ? "Tarnwick sessizce devriye geziyor."
                                                                     : "Tarnwick is patrolling quietly.")
            model.append(alert("Reverse shell", "Process: nc.exe", 4, 0))
            compare(findChild(panel, "feedCount").text, "1")
            verify(!findChild(panel, "emptyFeed").visible)
            verify(findChild(panel, "feedList").visible)
        }

        function test_filterChipsDoNotToggle_data() { return languages() }
        function test_filterChipsDoNotToggle(data) {
            modes(data)
            const panel = createTemporaryObject(feedComponent, root, { model: createTemporaryObject(listModel, root) })
            const spy = spyOn(panel, "filterSelected")
            const net = findChild(panel, "filter_net")
            compare(net.text, data.turkish ? "Ağ" : "Net")
            compare(findChild(panel, "filter_DNS").text, "DNS")
            verify(findChild(panel, "filter_all").selected)
            mouseClick(net)
            panel.filter = 0
            verify(net.selected)
            verify(!findChild(panel, "filter_all").selected)
            mouseClick(net)
            mouseClick(findChild(panel, "filter_all"))
            compare(spy.count, 3)
            compare(spy.signalArguments[0][0], 0)
            compare(spy.signalArguments[1][0], 0)
            compare(spy.signalArguments[2][0], -1)
            // The selected chip is inverted.
            compare(net.fill, FW.text)
            compare(findChild(net, "chipText").color, FW.bg)
        }

        function test_tileShowsFirstDetailLine_data() {
            return [
                { tag: "several lines", detail: "first\nsecond", shown: "first" },
                { tag: "leading line feed", detail: "\nsecond", shown: "" },
                { tag: "single line", detail: "only line", shown: "only line" }
            ]
        }
        function test_tileShowsFirstDetailLine(data) {
            const model = createTemporaryObject(listModel, root)
            model.append(alert("A title", data.detail, 3, 1))
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            const list = findChild(panel, "feedList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const tile = list.itemAtIndex(0)
            compare(findChild(tile, "tileDetail").text, data.shown)
            compare(findChild(tile, "tileClock").text, "09:07")
            compare(tile.tone, FW.orange)
        }

        function test_longTitleKeepsClockVisible() {
            const model = createTemporaryObject(listModel, root)
            model.append(alert("A very long title ".repeat(20), "", 4, 0))
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            const list = findChild(panel, "feedList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const tile = list.itemAtIndex(0)
            const title = findChild(tile, "tileTitle")
            const clock = findChild(tile, "tileClock")
            verify(title.truncated)
            const clockRight = clock.mapToItem(tile, clock.width, 0).x
            verify(clockRight <= tile.width, "clock at " + clockRight + " of " + tile.width)
        }

        // However many findings, the list is one Tab stop and the chosen
        // tile is always in view, with its ring.
        function test_keysKeepChosenTileInView_data() {
            return [
                { tag: "End", keys: [Qt.Key_End], index: 499 },
                { tag: "Page Down twice", keys: [Qt.Key_PageDown, Qt.Key_PageDown], index: -1 },
                { tag: "End then Home", keys: [Qt.Key_End, Qt.Key_Home], index: 0 },
                { tag: "Down thirty times", keys: Array(30).fill(Qt.Key_Down), index: 30 }
            ]
        }
        function test_keysKeepChosenTileInView(data) {
            const model = createTemporaryObject(listModel, root)
            for (let i = 0; i < 500; ++i)
                model.append(alert("Finding " + i, "detail " + i, i % 5, i % 6))
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            const list = findChild(panel, "feedList")
            findChild(panel, "filter_DNS").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(findChild(panel, "feedSearchField").activeFocus, "Tab from the last chip goes to the search")
            keyClick(Qt.Key_Tab)
            verify(list.activeFocus, "Tab from the empty search goes into the list")
            compare(list.currentIndex, 0)
            for (const key of data.keys)
                keyClick(key)
            if (data.index >= 0)
                compare(list.currentIndex, data.index)
            else
                verify(list.currentIndex > 1, "Page Down moves by a page: " + list.currentIndex)
            const tile = list.currentItem
            waitForRendering(list)
            const top = tile.mapToItem(list, 0, 0).y
            verify(top >= -0.5 && top + tile.height <= list.height + 0.5, "chosen tile in view at " + top)
            verify(findChild(tile, "focusRing").visible)
            // One stop: Tab leaves the list for what follows it.
            keyClick(Qt.Key_Tab)
            verify(!list.activeFocus)
        }

        // New findings come in at the top: the list stays there while the
        // user is there, and says how many came while they are elsewhere.
        function test_newestStayInView() {
            TestMode.setTurkish(false)
            const model = createTemporaryObject(listModel, root)
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            const list = findChild(panel, "feedList")
            const marker = findChild(panel, "feedNewMarker")
            model.append(alert("first", "", 2, 0))
            for (let i = 2; i <= 15; ++i) {
                model.insert(0, alert("finding " + i, "line", 3, 1))
                waitForRendering(list)
                tryVerify(() => list.atYBeginning, 2000, "pinned after " + i)
                compare(list.indexAt(list.width / 2, list.contentY + list.topMargin + 10), 0)
            }
            verify(!marker.visible)
            verify(list.contentHeight > list.height)
            compare(findChild(panel, "feedScrollBar").policy, ScrollBar.AlwaysOn)

            // The user scrolls down: the view stays where they put it.
            mouseDrag(list, list.width / 2, list.height - 20, 0, -300)
            tryVerify(() => !list.moving && !list.atYBeginning, 3000)
            verify(!panel.pinned)
            const shown = list.indexAt(list.width / 2, list.contentY + list.height / 2)
            model.insert(0, alert("finding 16", "", 4, 0))
            model.insert(0, alert("finding 17", "", 4, 0))
            waitForRendering(list)
            compare(list.indexAt(list.width / 2, list.contentY + list.height / 2), shown + 2)
            verify(marker.visible)
            compare(findChild(panel, "feedNewText").text, "2 new")
            mouseClick(marker)
            tryVerify(() => list.atYBeginning, 2000)
            verify(!marker.visible)
            verify(panel.pinned)
            compare(list.currentIndex, 0)
        }

        function test_tailNoteWhenTheFeedIsFull() {
            const model = createTemporaryObject(listModel, root)
            const panel = createTemporaryObject(feedComponent, root, { model: model, tailLimit: 3 })
            const note = findChild(panel, "feedTailNote")
            model.append(alert("a", "", 1, 0))
            model.append(alert("b", "", 1, 0))
            verify(!note.visible)
            model.append(alert("c", "", 1, 0))
            verify(note.visible)
            verify(note.text.indexOf("3") >= 0)
        }

        // Enter asks for a search of what was typed; Escape, like the
        // cross, clears the field and goes back to the feed. While a search
        // is on, its line says what it found and the tail note and the
        // empty feed's text give way.
        function test_searchFieldAsksAndClears() {
            const model = createTemporaryObject(listModel, root)
            const panel = createTemporaryObject(feedComponent, root, { model: model, tailLimit: 1 })
            model.append(alert("a", "", 1, 0))
            const field = findChild(panel, "feedSearchField")
            const cross = findChild(panel, "feedSearchClear")
            const status = findChild(panel, "feedSearchStatus")
            const asked = spyOn(panel, "searchRequested")
            const cleared = spyOn(panel, "searchCleared")
            verify(!cross.visible)
            verify(!status.visible)
            verify(findChild(panel, "feedTailNote").visible)

            field.forceActiveFocus()
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_M)
            verify(cross.visible)
            keyClick(Qt.Key_Return)
            compare(asked.count, 1)
            compare(asked.signalArguments[0][0], "xm")

            panel.search = { active: true, text: "xm", busy: false, matched: 0, shown: 0 }
            model.clear()
            verify(status.visible)
            compare(status.text, "No finding matches \u201cxm\u201d.")
            verify(!findChild(panel, "emptyFeed").visible)
            keyClick(Qt.Key_Escape)
            compare(cleared.count, 1)
            compare(field.text, "")

            field.text = "again"
            mouseClick(cross)
            compare(cleared.count, 2)
            compare(field.text, "")
        }

        function test_tapOpensDetailAndClearAsks() {
            const model = createTemporaryObject(listModel, root)
            model.append(alert("Reverse shell", "Process: nc.exe\nAction: Killed", 4, 0))
            const panel = createTemporaryObject(feedComponent, root, { model: model })
            const clear = spyOn(panel, "clearRequested")
            mouseClick(findChild(panel, "clearLogsButton"))
            compare(clear.count, 1)
            const list = findChild(panel, "feedList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            mouseClick(list.itemAtIndex(0))
            const dialog = findChild(panel, "detailDialog")
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "detailTitle").text, "Reverse shell")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_detailDialog_data() { return languages() }
        function test_detailDialog(data) {
            modes(data)
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.show({ title: "Encoded PowerShell", severity: 3, source: 1, ts: new Date(2026, 2, 3, 14, 5),
                          pid: 0, hasPid: true,
                          detail: "Process: evil.exe\r\nSpawned by winword.exe\r\nAction: Suspended\r\n"
                                  + "MITRE ATT&CK: T1059.001 PowerShell \u00b7 CVSS 8.8 High" })
            tryCompare(dialog, "opened", true)
            const content = dialog.contentItem
            compare(findChild(content, "detailStamp").text, "14:05 \u00b7 3/3")
            compare(findChild(content, "detailSource").text, data.turkish ? "İşlem" : "Process")
            compare(findChild(content, "detailPid").text, "PID 0")
            verify(findChild(content, "detailPid").visible)
            compare(findChild(content, "fieldCaption").text, "PROCESS")
            compare(findChild(content, "fieldValue").text, "evil.exe")
            compare(findChild(content, "paragraphText").text, "Spawned by winword.exe")
            compare(findChild(content, "actionText").text, "Suspended")
            compare(findChild(content, "technique").text, "T1059.001 PowerShell")
            compare(findChild(content, "ratingText").text, "8.8 High")
            compare(findChild(content, "ratingText").color, FW.orange)
            mouseClick(findChild(content, "closeButton"))
            tryCompare(dialog, "visible", false)

            dialog.show({ title: "No pid", severity: 0, source: 5, detail: "", hasPid: false, pid: -1 })
            tryCompare(dialog, "opened", true)
            verify(!findChild(dialog.contentItem, "detailPid").visible)
            verify(!findChild(dialog.contentItem, "detailUnknown").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)

            // Words the panel does not know are said as the log had them.
            dialog.show({ title: "Odd", severity: 0, source: 5, detail: "", hasPid: false, pid: -1,
                          unknownSeverity: "apocalyptic", unknownSource: "Weird" })
            tryCompare(dialog, "opened", true)
            const unknown = findChild(dialog.contentItem, "detailUnknown")
            verify(unknown.visible)
            verify(unknown.text.indexOf("\u201capocalyptic\u201d") >= 0, unknown.text)
            verify(unknown.text.indexOf("\u201cWeird\u201d") >= 0, unknown.text)
            verify(unknown.text.indexOf(data.turkish ? "Bilgi" : "Info") >= 0, unknown.text)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        // A finding that carries its record brings the dialog its cards: a
        // program named like an action card is shown as a name.
        function test_detailDialogTakesTheCardsOfTheRecord() {
            const dialog = createTemporaryObject(dialogComponent, root)
            const name = "Action: Killed process 4242 (nc)"
            dialog.show({ title: "Program run from shared memory", severity: 4, source: 1, pid: 4242, hasPid: true,
                          detail: name + " ran from /dev/shm.\nProcess: " + name,
                          detailCards: [{ kind: "paragraph", text: name + " ran from /dev/shm." },
                                        { kind: "field", key: "Process", caption: "PROCESS", text: name },
                                        { kind: "field", key: "PID", caption: "PID", text: "4242" }] })
            tryCompare(dialog, "opened", true)
            const content = dialog.contentItem
            compare(findChild(content, "actionCard"), null)
            compare(findChild(content, "paragraphText").text, name + " ran from /dev/shm.")
            compare(findChild(content, "fieldCaption").text, "PROCESS")
            compare(findChild(content, "fieldValue").text, name)
            verify(!findChild(content, "detailPid").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_clearLogsOnlyOnClear_data() {
            return [
                { tag: "Cancel", how: "cancel", confirmed: 0 },
                { tag: "Escape", how: "escape", confirmed: 0 },
                { tag: "Clear", how: "clear", confirmed: 1 }
            ]
        }
        function test_clearLogsOnlyOnClear(data) {
            const dialog = createTemporaryObject(clearComponent, root)
            const spy = spyOn(dialog, "confirmed")
            dialog.open()
            tryCompare(dialog, "opened", true)
            if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(findChild(dialog.contentItem, data.how === "clear" ? "confirmClear" : "cancelClear"))
            tryCompare(dialog, "visible", false)
            compare(spy.count, data.confirmed)
        }

        // Whatever the title and detail, the header and "Close" stay in the
        // frame and only the body scrolls; a cut title is whole in the body.
        function test_longContentKeepsHeaderAndClose_data() {
            let lines = []
            for (let i = 0; i < 80; ++i)
                lines.push("Path: C:\\temp\\file" + i + ".exe")
            return [
                { tag: "long detail", title: "Many", detail: lines.join("\n"), cut: false },
                { tag: "3000-character title", title: "Encoded command ".repeat(188), detail: "Process: a.exe",
                  cut: true },
                { tag: "3000 characters without a space", title: "A".repeat(3000), detail: "", cut: true },
                { tag: "both", title: "x ".repeat(1500), detail: lines.join("\n"), cut: true }
            ]
        }
        function test_longContentKeepsHeaderAndClose(data) {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.show({ title: data.title, severity: 4, source: 3, detail: data.detail, hasPid: false })
            tryCompare(dialog, "opened", true)
            const content = dialog.contentItem
            const scroller = findChild(content, "detailScroller")
            const title = findChild(content, "detailTitle")
            tryVerify(() => scroller.height > 0)
            verify(dialog.height <= root.height, "dialog " + dialog.height)
            for (const name of ["detailStamp", "detailTitle", "closeButton"]) {
                const item = findChild(content, name)
                const top = item.mapToItem(root, 0, 0).y
                const bottom = item.mapToItem(root, 0, item.height).y
                verify(top >= 0 && bottom <= root.height, name + " from " + top + " to " + bottom)
                const inDialog = item.mapToItem(dialog.contentItem, 0, item.height).y
                verify(inDialog <= dialog.contentItem.height + 0.5, name + " inside the frame")
            }
            const close = findChild(content, "closeButton")
            verify(close.mapToItem(content, 0, 0).x + close.width <= content.width + 0.5, "Close not pushed out sideways")
            compare(title.truncated, data.cut)
            compare(findChild(content, "fullTitle").visible, data.cut)
            if (data.cut)
                compare(findChild(content, "fullTitle").text, data.title)
            verify(scroller.contentHeight <= scroller.height + 1 || scroller.activeFocusOnTab,
                   "a body that scrolls takes the keyboard")
            dialog.close()
        }

        function test_pidOnceInTheDetail_data() {
            return [
                { tag: "pid also in the detail", detail: "Process: nc\nPID: 6600", pid: 6600, header: false },
                { tag: "another pid in the detail", detail: "PID: 1", pid: 6600, header: true },
                { tag: "no pid in the detail", detail: "Process: nc", pid: 6600, header: true }
            ]
        }
        function test_pidOnceInTheDetail(data) {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.show({ title: "t", severity: 4, source: 0, detail: data.detail, hasPid: true, pid: data.pid })
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "detailPid").visible, data.header)
            dialog.close()
        }
    }

    TestCase {
        name: "Connections"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function test_emptyAndBadge_data() {
            return [
                { tag: "none at all", total: 0, flagged: 0, rows: 0, empty: true },
                { tag: "filter on, nothing flagged", total: 3, flagged: 0, rows: 0, empty: true, on: true },
                { tag: "two of five flagged", total: 5, flagged: 2, rows: 5, empty: false }
            ]
        }
        function test_emptyAndBadge(data) {
            TestMode.setTurkish(false)
            const model = createTemporaryObject(listModel, root)
            for (let i = 0; i < data.rows; ++i)
                model.append({ image: "a.exe", remoteAddr: "203.0.113.7", remotePort: 443, state: "ESTABLISHED",
                               flag: i < data.flagged ? "tunnel" : "ok", pid: 100 + i })
            const panel = createTemporaryObject(connComponent, root,
                { model: model, total: data.total, flagged: data.flagged, suspiciousOnly: data.on === true })
            compare(findChild(panel, "connTotal").text, String(data.total))
            compare(findChild(panel, "flaggedBadge").visible, data.flagged > 0)
            if (data.flagged > 0)
                compare(findChild(panel, "flaggedText").text, data.flagged + " flagged")
            compare(findChild(panel, "noConnections").visible, data.empty)
            compare(findChild(panel, "connList").visible, !data.empty)
            // The legend explains the flags the engine writes, in the language.
            compare(findChild(panel, "flagLegend").visible, !data.empty)
            if (!data.empty) {
                for (const flag of ["shell", "tunnel", "callback"])
                    verify(findChild(panel, "legend_" + flag).Accessible.name.startsWith(flag + ": "), flag)
                compare(findChild(panel, "legend_tunnel").Accessible.name, "tunnel: a tunnelling tool")
            }
            const spy = spyOn(panel, "suspiciousOnlySelected")
            mouseClick(findChild(panel, "suspiciousOnlyChip"))
            compare(spy.signalArguments[0][0], !(data.on === true))
        }

        function test_rowLook_data() {
            return [
                { tag: "tunnel", flag: "tunnel", icon: "cell_tower", tone: "orange", size: 14, bold: true },
                { tag: "shell", flag: "shell", icon: "terminal", tone: "red", size: 14, bold: true },
                { tag: "callback", flag: "callback", icon: "phone_callback", tone: "orange", size: 14, bold: true },
                { tag: "unknown flag", flag: "beacon", icon: "flag", tone: "orange", size: 14, bold: true },
                { tag: "OK in capitals", flag: "OK", icon: "flag", tone: "orange", size: 14, bold: true },
                { tag: "ok", flag: "ok", icon: "circle", tone: "textFaint", size: 6, bold: false }
            ]
        }
        function test_rowLook(data) {
            const row = createTemporaryObject(connRowComponent, root,
                { image: "x.exe", remoteAddr: "203.0.113.7", remotePort: 443, connState: "established",
                  flag: data.flag, pid: 42 })
            const marker = findChild(row, "marker")
            compare(marker.name, data.icon)
            compare(marker.color, FW[data.tone])
            compare(marker.size, data.size)
            const image = findChild(row, "image")
            compare(image.font.bold, data.bold)
            compare(image.color, data.bold ? FW[data.tone] : FW.text)
            // A flagged row names its flag and is never fainter than an ordinary one.
            compare(findChild(row, "flagTag").visible, data.bold)
            if (data.bold) {
                compare(findChild(row, "flagText").text, data.flag)
                verify(image.color !== FW.textFaint)
            }
            compare(findChild(row, "remote").text, "203.0.113.7:443")
            row.remoteAddr = "2001:db8::17"
            compare(findChild(row, "remote").text, "[2001:db8::17]:443")
            // Only the exact upper-case state is blue.
            compare(findChild(row, "state").color, FW.textFaint)
            row.connState = "ESTABLISHED"
            compare(findChild(row, "state").color, FW.blue)
        }
    }

    TestCase {
        name: "Quarantine"
        when: windowShown

        function spyOn(t, s) {
            return createTemporaryObject(spyComponent, root, { target: t, signalName: s })
        }

        function test_emptyAndActions_data() {
            return [ { tag: "dark English", dark: true, turkish: false },
                     { tag: "light Turkish", dark: false, turkish: true } ]
        }
        function test_emptyAndActions(data) {
            TestMode.setDark(data.dark)
            TestMode.setTurkish(data.turkish)
            const model = createTemporaryObject(listModel, root)
            const panel = createTemporaryObject(quarantineComponent, root, { model: model })
            compare(findChild(panel, "quarantineCount").text, "0")
            verify(findChild(panel, "quarantineEmpty").visible)

            model.append({ itemId: "q1", fileName: "evil.exe", originalPath: "C:/Users/Public/evil.exe",
                           reason: "Reverse shell", size: 1310720 })
            compare(findChild(panel, "quarantineCount").text, "1")
            verify(!findChild(panel, "quarantineEmpty").visible)
            const list = findChild(panel, "quarantineList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            const tile = list.itemAtIndex(0)
            compare(findChild(tile, "size").text, "1.3 MB")
            compare(findChild(tile, "restoreAction").label, data.turkish ? "Geri yükle" : "Restore")
            compare(findChild(tile, "deleteAction").label, data.turkish ? "Sil" : "Delete")
            const restores = spyOn(panel, "restoreRequested")
            const deletes = spyOn(panel, "deleteRequested")
            const confirm = findChild(panel, "quarantineConfirm")

            // Restore asks first, naming the file, where it goes and why it
            // was taken; Cancel does nothing.
            mouseClick(findChild(tile, "restoreAction"))
            tryVerify(() => confirm.opened)
            compare(findChild(confirm.contentItem, "confirmTitle").text,
                    "Restore evil.exe to C:/Users/Public/evil.exe?")
            compare(findChild(confirm.contentItem, "confirmMessage").text, "It was quarantined as: Reverse shell")
            mouseClick(findChild(confirm.contentItem, "cancelButton"))
            tryVerify(() => !confirm.visible)
            compare(restores.count, 0)
            mouseClick(findChild(tile, "restoreAction"))
            tryVerify(() => confirm.opened)
            mouseClick(findChild(confirm.contentItem, "confirmButton"))
            compare(restores.count, 1)
            compare(restores.signalArguments[0][0], "q1")

            // Delete asks too; the keyboard reaches both.
            tryVerify(() => !confirm.visible)
            findChild(tile, "deleteAction").forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryVerify(() => confirm.opened)
            compare(findChild(confirm.contentItem, "confirmTitle").text, "Delete evil.exe for good?")
            compare(deletes.count, 0)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            compare(deletes.count, 1)
            compare(deletes.signalArguments[0][0], "q1")
            compare(restores.count, 1)

            // What came of it is shown, in its colour.
            panel.message = "Could not restore evil.exe: the folder is gone"
            panel.messageOk = false
            verify(findChild(panel, "quarantineMessage").visible)
            compare(findChild(panel, "quarantineMessage").color, FW.red)
        }
    }
}
