// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// What came of the last action the user asked for (start, stop, clear):
// a green line when it worked, an orange one when it did not. Worded at
// each language switch; goes after a while, or with its close button.
RowLayout {
    id: line
    // {ok, key, args} as DashboardState.answered gives it; empty: nothing.
    property var answer: ({})
    property int showFor: 12000
    readonly property string text: answer && answer.key ? ViewLogic.answerText(answer.key, answer.args || [],
                                                                                AppMode.turkish)
                                                        : ""
    readonly property bool ok: !!(answer && answer.ok)
    visible: text !== ""
    spacing: 6
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    function show(a) {
        answer = a
        hideTimer.restart()
    }

    Timer {
        id: hideTimer
        interval: line.showFor
        onTriggered: line.answer = ({})
    }
    Icon {
        name: line.ok ? "check_circle_outline" : "warning_amber"
        color: line.ok ? FW.green : FW.orange
        size: 15
    }
    Text {
        objectName: "answerText"
        text: line.text
        color: FW.text
        font.pixelSize: 12
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    MiniIconButton {
        objectName: "answerClose"
        glyph: "close"
        text: L.t("dismiss")
        implicitWidth: 24
        implicitHeight: 24
        onClicked: line.answer = ({})
    }
}
