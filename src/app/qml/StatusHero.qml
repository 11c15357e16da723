// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The protection verdict of the last 30 minutes and today's threat count.
Rectangle {
    id: hero
    property int worst: Severity.None
    property bool running: false
    property int threatsToday: 0
    // The engine's whole state; `running` alone decides only between the
    // offline look and the others.
    property int engineState: running ? EngineState.Running : EngineState.Stopped
    property string lookedAt
    // Why the last start failed, already worded; shown while stopped.
    property string note

    readonly property var look: ViewLogic.hero(worst, engineState, lookedAt, note, AppMode.turkish)
    readonly property color tone: FW[look.tone]

    implicitHeight: 76
    radius: 12
    color: FW.surface
    border.color: tone
    border.width: 1.5
    Accessible.role: Accessible.StaticText
    Accessible.name: title.text + ". " + subtitle.text

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Qt.rgba(hero.tone.r, hero.tone.g, hero.tone.b, 0.05)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 20
        spacing: 14
        Tint {
            tone: hero.tone
            implicitWidth: 46
            implicitHeight: 46
            radius: 12
            Icon {
                objectName: "heroIcon"
                anchors.centerIn: parent
                name: hero.look.icon
                color: hero.tone
                size: 28
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                id: title
                objectName: "heroTitle"
                text: L.t(hero.look.titleKey)
                color: hero.tone
                font.pixelSize: 20
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                id: subtitle
                objectName: "heroSubtitle"
                text: hero.look.subtitle
                color: FW.textDim
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        HeroStat {
            objectName: "threatsToday"
            value: String(hero.threatsToday)
            label: "THREATS TODAY"
        }
    }
}
