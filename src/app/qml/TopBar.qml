// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// Product name and tagline, then the theme and language switches, the live
// dot, the engine status and the engine button.
Item {
    id: bar
    property bool running: false
    property int engineState: EngineState.NotInstalled
    // Where the engine was looked for, told while it is not installed.
    property string lookedAt
    property bool busy: false
    property bool dark: true
    property bool turkish: false
    property bool highContrast: false
    signal startRequested()
    signal stopRequested()
    signal toggleDark()
    signal toggleTurkish()
    signal toggleHighContrast()

    implicitHeight: 44

    RowLayout {
        anchors.fill: parent
        spacing: 10
        Icon {
            name: "shield"
            color: FW.text
            size: 24
        }
        Text {
            text: "Tarnwick"
            color: FW.text
            font.pixelSize: 18
            font.bold: true
        }
        Text {
            objectName: "tagline"
            text: L.t("tagline")
            color: FW.textFaint
            font.pixelSize: 11
            font.letterSpacing: 1.2
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.fillWidth: true }
        MiniIconButton {
            objectName: "themeButton"
            glyph: bar.dark ? "dark_mode" : "light_mode"
            text: L.t("theme_named").arg(L.t(bar.dark ? "dark" : "light"))
            toolTip: text
            onClicked: bar.toggleDark()
        }
        // High contrast draws over either theme: a switch of its own.
        MiniIconButton {
            objectName: "contrastButton"
            glyph: "contrast"
            checkable: true
            on: bar.highContrast
            accessibleRole: Accessible.CheckBox
            fill: bar.highContrast ? FW.text : FW.surfaceHi
            contentItem: Icon {
                name: "contrast"
                color: bar.highContrast ? FW.bg : FW.textDim
                size: 18
            }
            text: L.t("high_contrast")
            toolTip: text
            onClicked: bar.toggleHighContrast()
        }
        MiniTextButton {
            objectName: "languageButton"
            text: bar.turkish ? "TR" : "EN"
            // Each language named in itself, as language menus do.
            Accessible.name: L.t("language_named").arg(bar.turkish ? "Türkçe" : "English")
            toolTip: Accessible.name
            onClicked: bar.toggleTurkish()
        }
        LiveDot {
            objectName: "liveDot"
            running: bar.running
        }
        Text {
            id: status
            objectName: "engineStatus"
            text: L.t(ViewLogic.engineStatusKey(bar.engineState))
            color: FW.textDim
            font.pixelSize: 13
            // As wide as the widest status of the language, so a change of
            // state moves nothing beside it.
            Layout.preferredWidth: {
                // Read so that the width follows the metrics' font.
                let w = statusMetrics.height > 0 ? 0 : 0
                for (const key of ["engine_running", "engine_offline", "engine_not_installed", "engine_starting_short"])
                    w = Math.max(w, statusMetrics.advanceWidth(L.t(key)))
                return Math.ceil(w) + 2
            }
            FontMetrics {
                id: statusMetrics
                font: status.font
            }
            ToolTip.visible: statusHover.hovered && bar.engineState === EngineState.NotInstalled
            ToolTip.text: bar.lookedAt
            Accessible.name: bar.engineState === EngineState.NotInstalled ? text + ": " + bar.lookedAt : text
            HoverHandler { id: statusHover }
        }
        EngineButton {
            objectName: "engineButton"
            running: bar.running
            busy: bar.busy
            onStartRequested: bar.startRequested()
            onStopRequested: bar.stopRequested()
        }
    }
}
