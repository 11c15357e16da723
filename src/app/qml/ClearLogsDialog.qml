// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// Asks before the alert history is emptied. Only "Clear" answers yes;
// "Cancel", Escape and a click outside leave everything as it is.
Popup {
    id: dialog
    signal confirmed()
    // Whether an engine runs: only then does it go on logging.
    property bool running: true
    // Where the keyboard focus goes back to when the dialog closes.
    property Item opener: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(420, parent ? parent.width - 40 : 420)
    padding: 20

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    background: Rectangle {
        radius: 14
        color: FW.surface
        border.color: FW.stroke
    }

    component DialogButton: TapBox {
        id: b
        property color labelColor: FW.text
        // In a dialog the focused button is always ringed: it is what Enter
        // and Space answer, whichever way the dialog was opened.
        ringShown: activeFocus
        implicitWidth: label.implicitWidth + 28
        implicitHeight: 32
        contentItem: Text {
            id: label
            text: b.text
            color: b.labelColor
            font.pixelSize: 13
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    contentItem: ColumnLayout {
        Accessible.role: Accessible.Dialog
        Accessible.name: "Clear logs?"
        spacing: 12
        Text {
            text: "Clear logs?"
            color: FW.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            objectName: "clearLogsMessage"
            text: dialog.running ? "This empties the alert history. The engine keeps logging new findings."
                                 : "This empties the alert history. No engine is running now; new findings are logged once protection is on."
            color: FW.textDim
            font.pixelSize: 13
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DialogButton {
                id: cancelButton
                objectName: "cancelClear"
                text: "Cancel"
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "confirmClear"
                text: "Clear"
                labelColor: FW.red
                onClicked: {
                    dialog.close()
                    dialog.confirmed()
                }
            }
        }
    }

    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        if (opener)
            opener.forceActiveFocus(Qt.TabFocusReason)
        opener = null
    }
}
