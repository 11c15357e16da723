// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Product name and tagline, then the theme and language switches, the live
// dot, the engine status and the engine button.
Item {
    id: bar
    property bool running: false
    property bool filesPresent: false
    property bool busy: false
    property bool dark: true
    property bool turkish: false
    signal startRequested()
    signal stopRequested()
    signal toggleDark()
    signal toggleTurkish()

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
            text: bar.dark ? "Dark theme" : "Light theme"
            onClicked: bar.toggleDark()
        }
        MiniTextButton {
            objectName: "languageButton"
            text: bar.turkish ? "TR" : "EN"
            Accessible.name: bar.turkish ? "Language: Turkish" : "Language: English"
            onClicked: bar.toggleTurkish()
        }
        LiveDot {
            objectName: "liveDot"
            running: bar.running
        }
        Text {
            objectName: "engineStatus"
            text: L.t(ViewLogic.engineStatusKey(bar.running, bar.filesPresent))
            color: FW.textDim
            font.pixelSize: 13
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
