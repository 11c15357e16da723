// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The modal detail of one finding. It shows the finding it was opened with
// and does not follow later refreshes. "Close", Escape or a click outside
// close it, and the keyboard focus goes back to what opened it. The header
// and "Close" always stay in the frame: a long title is cut to two lines
// (the whole of it in a tooltip and at the top of the scrolling body).
Popup {
    id: dialog
    // {title, detail, severity, source, ts, pid, hasPid}
    property var alert: ({})
    readonly property int severity: alert.severity !== undefined ? alert.severity : Severity.Info
    readonly property int source: alert.source !== undefined ? alert.source : Source.System
    readonly property color tone: FW[ViewLogic.severityTone(severity)]
    readonly property string title: alert.title !== undefined ? alert.title : ""
    readonly property string detail: alert.detail !== undefined ? alert.detail : ""
    // From the finding's record when the engine wrote one, else from the
    // detail text.
    readonly property var cards: alert.detailCards !== undefined ? alert.detailCards : ViewLogic.detailCards(detail)
    // Where the keyboard focus goes back to when the dialog closes.
    property Item opener: null

    function show(a, from) {
        alert = a
        opener = from !== undefined ? from : null
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(implicitHeight, parent ? parent.height - 40 : implicitHeight)
    padding: 18

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    background: Rectangle {
        radius: 14
        color: FW.surface
        border.color: dialog.tone
        border.width: 1.5
    }

    contentItem: ColumnLayout {
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        Accessible.description: L.t("close_hint")
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon {
                name: ViewLogic.sourceIcon(dialog.source)
                color: dialog.tone
                size: 22
            }
            SevChip { severity: dialog.severity }
            Text {
                objectName: "detailSource"
                text: L.t(ViewLogic.sourceKey(dialog.source))
                color: FW.textDim
                font.pixelSize: 13
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "detailStamp"
                text: dialog.alert.ts !== undefined ? ViewLogic.dialogStamp(dialog.alert.ts) : ""
                color: FW.textFaint
                font.pixelSize: 12
            }
        }
        Text {
            id: titleText
            objectName: "detailTitle"
            text: dialog.title
            color: FW.text
            font.pixelSize: 16
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.Heading
            Accessible.name: dialog.title
            ToolTip.visible: truncated && titleHover.hovered
            ToolTip.text: dialog.title.length > 600 ? dialog.title.slice(0, 600) + "\u2026" : dialog.title
            ToolTip.delay: 400
            HoverHandler { id: titleHover }
        }
        // A severity or source word this version does not know is said as
        // the log had it, not passed off as Info or System.
        Text {
            objectName: "detailUnknown"
            readonly property string sev: dialog.alert.unknownSeverity !== undefined ? dialog.alert.unknownSeverity : ""
            readonly property string src: dialog.alert.unknownSource !== undefined ? dialog.alert.unknownSource : ""
            visible: sev !== "" || src !== ""
            text: [sev !== "" ? ViewLogic.answerText("unknown_severity", [sev], L.turkish) : "",
                   src !== "" ? ViewLogic.answerText("unknown_source", [src], L.turkish) : ""]
                  .filter(t => t !== "").join("\n")
            color: FW.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "detailPid"
            visible: ViewLogic.headerShowsPidIn(dialog.alert.hasPid === true,
                                                dialog.alert.pid !== undefined ? dialog.alert.pid : 0, dialog.cards)
            text: "PID " + dialog.alert.pid
            color: FW.textDim
            font.family: ViewLogic.monoFamily
            font.pixelSize: 12
        }
        // The only part that scrolls. Tab reaches it while it has more than
        // it shows; Up, Down, Page Up and Page Down then scroll it.
        Flickable {
            id: scroller
            objectName: "detailScroller"
            readonly property bool overflows: contentHeight > height + 1
            readonly property real maxY: Math.max(0, contentHeight - height)
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: Math.min(contentHeight, 60)
            Layout.preferredHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: overflows
            ScrollBar.vertical: ScrollBar { policy: scroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            Accessible.role: Accessible.Pane
            Accessible.name: dialog.title
            Keys.onPressed: event => {
                const line = 40
                if (event.key === Qt.Key_Down)
                    contentY = Math.min(maxY, contentY + line)
                else if (event.key === Qt.Key_Up)
                    contentY = Math.max(0, contentY - line)
                else if (event.key === Qt.Key_PageDown)
                    contentY = Math.min(maxY, contentY + height - line)
                else if (event.key === Qt.Key_PageUp)
                    contentY = Math.max(0, contentY - height + line)
                else
                    return
                event.accepted = true
            }
            FocusRing {
                objectName: "focusRing"
                parent: scroller
                target: scroller
                gap: 0
                radius: 8
                shown: scroller.activeFocus
            }
            ColumnLayout {
                id: body
                width: scroller.width - 10
                spacing: 8
                // The whole title, when the header had to cut it.
                Text {
                    objectName: "fullTitle"
                    visible: titleText.truncated
                    text: dialog.title
                    color: FW.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                DetailFields {
                    id: cards
                    Layout.fillWidth: true
                    detail: dialog.detail
                    cards: dialog.cards
                }
            }
        }
        TapBox {
            id: closeButton
            objectName: "closeButton"
            Layout.alignment: Qt.AlignRight
            text: "Close"
            ringShown: activeFocus
            implicitWidth: closeLabel.implicitWidth + 28
            implicitHeight: 32
            fill: FW.surfaceHi
            borderColor: FW.stroke
            onClicked: dialog.close()
            contentItem: Text {
                id: closeLabel
                text: closeButton.text
                color: FW.text
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    onOpened: closeButton.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        if (opener)
            opener.forceActiveFocus(Qt.TabFocusReason)
        opener = null
    }
}
