// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Tarnwick

// Every icon name the screens use must shape to exactly one glyph of the
// embedded icon font; a mistyped name would render blank without an error.
Item {
    id: root
    width: 400
    height: 200

    TextMetrics {
        id: metrics
        font.family: FW.iconFamily
        font.pixelSize: 48
        font.capitalization: Font.MixedCase
    }

    TestCase {
        name: "Icons"

        function usedNames() {
            const names = [
                // Literal names in the screens.
                "shield", "dark_mode", "light_mode", "play_arrow", "stop", "notifications_none", "lan", "lock",
                "check_circle_outline", "delete_sweep", "chevron_right", "lock_outline", "restore", "delete_outline",
                "rocket_launch", "sports_esports", "dns", "notifications_active", "bolt", "tune", "pause_circle",
                "anchor", "shield_moon", "dangerous", "warning_amber", "timer", "phone_iphone", "add", "remove", "close",
                "arrow_upward", "contrast"
            ]
            for (let s = 0; s < 6; ++s)
                names.push(ViewLogic.sourceIcon(s))
            for (const state of [EngineState.NotInstalled, EngineState.Stopped, EngineState.Starting,
                                 EngineState.Running])
                for (const worst of [Severity.None, Severity.Info, Severity.Medium, Severity.High, Severity.Critical])
                    names.push(ViewLogic.hero(worst, state, "/x", "", false).icon)
            for (const running of [false, true])
                names.push(ViewLogic.engineButton(running, false).icon)
            for (const flag of ["tunnel", "shell", "callback", "beacon", "ok"])
                names.push(ViewLogic.connMarker(flag).icon)
            for (const chip of ViewLogic.presetChips())
                names.push(chip.icon)
            for (const status of ["", "sending", "ok", "fail"])
                names.push(ViewLogic.pushLook(status, true).icon)
            return names
        }

        function oneGlyph(name) {
            metrics.text = name
            // Material Icons glyphs are one em wide; a name that does not
            // form a ligature lays out letter by letter.
            return Math.abs(metrics.advanceWidth - metrics.font.pixelSize) < 1
        }

        function test_everyUsedNameIsOneGlyph() {
            verify(FW.iconFamily !== "")
            for (const name of usedNames())
                verify(oneGlyph(name), name + " lays out " + metrics.advanceWidth + " wide")
        }

        function test_mistypedNameIsCaught() {
            verify(!oneGlyph("shiel"))
            verify(!oneGlyph("verified_usr"))
        }
    }
}
