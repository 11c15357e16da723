// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Sends one test push. Shows "Sending…" until the owner calls finish(),
// then the result for 3 seconds. Taps are ignored while sending and while no
// topic is set (enabled false).
TapBox {
    id: button
    property string status: ""           // "", "sending", "ok", "fail"
    property int resultMs: 3000
    signal send()

    readonly property var look: ViewLogic.pushLook(status, enabled)
    readonly property color tone: FW[look.tone]

    function go() {
        if (!ViewLogic.pushTappable(status, enabled))
            return
        back.stop()
        status = "sending"
        send()
    }
    // The result of the send started by go().
    function finish(ok) {
        if (status !== "sending")
            return
        status = ok ? "ok" : "fail"
        back.restart()
    }

    text: L.t(look.key)
    implicitWidth: content.implicitWidth + 24
    implicitHeight: 32
    fill: FW.surfaceHi
    borderColor: look.borderTone !== "" ? FW[look.borderTone] : FW.stroke
    onClicked: go()

    Timer {
        id: back
        interval: button.resultMs
        onTriggered: button.status = ""
    }

    contentItem: Item {
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Icon {
                objectName: "pushIcon"
                name: button.look.icon
                color: button.tone
                size: 17
            }
            Text {
                objectName: "pushText"
                text: button.text
                color: button.tone
                font.pixelSize: 13
            }
        }
    }
}
