// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tarnwick

// A box that reacts to a tap anywhere on it, to Space and Enter while it has
// the keyboard focus, and to a screen reader's press (or toggle) action.
// Screens give it a fill, a border and content. A ring is drawn around it
// while it has the keyboard focus. Boxes that hold a state (switches,
// options, tabs) set `checkable` and show `on`: a tap only reports, and the
// box keeps showing `on` until the owner has stored the change.
T.AbstractButton {
    id: box
    property color fill: "transparent"
    property color borderColor: "transparent"
    property real radius: 8
    property real borderWidth: 1
    property bool on: false
    // Whether the focus ring shows: keyboard focus here, or an owner's say
    // (the current tile of a list that has the focus).
    property bool ringShown: visualFocus
    // Shown on hover; icon-only boxes name themselves here.
    property string toolTip

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    checked: on
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: box.activate()
    Accessible.onToggleAction: box.activate()

    // What a tap does, for the keys and actions that are no pointer taps.
    function activate() {
        if (enabled)
            clicked()
    }
    // A tap on a checkable box flips `checked`; show the owner's state again.
    function showOwnersState() {
        checked = Qt.binding(() => box.on)
    }
    onToggled: showOwnersState()
    onClicked: showOwnersState()

    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    ToolTip.visible: toolTip !== "" && hovered
    ToolTip.text: toolTip
    ToolTip.delay: 600

    background: Rectangle {
        radius: box.radius
        color: box.fill
        border.width: box.borderWidth
        border.color: box.borderColor
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: FW.splash
            visible: box.enabled && (box.hovered || box.down)
        }
    }

    FocusRing {
        objectName: "focusRing"
        target: box
        shown: box.ringShown
    }
}
