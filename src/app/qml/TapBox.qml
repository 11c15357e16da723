// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import Tarnwick

// A box that reacts to a tap anywhere on it, to Space and Enter while it has
// the keyboard focus, and to a screen reader's press or toggle action.
// Screens give it a fill, a border and content. A ring is drawn around it
// while it has the keyboard focus (not after a click).
//
// A plain item rather than a Qt Quick Controls button: in Qt 6.4 a control
// reports its built-in role (push button, or check box once checkable)
// whatever role the screen sets, and its state comes from its own
// `checked`. Here `accessibleRole` is what a screen reader is told: a
// button, a switch (check box), an option (radio button), a tab or a list
// item. Boxes that hold a state set `checkable` and show `on`: a tap only
// reports, and the box shows `on` until the owner has stored the change.
Item {
    id: box
    property string text
    property color fill: "transparent"
    property color borderColor: "transparent"
    property real radius: 8
    property real borderWidth: 1
    property bool checkable: false
    property bool on: false
    property int accessibleRole: Accessible.Button
    // Shown on hover; icon-only boxes name themselves here.
    property string toolTip
    // The content, filling the box.
    property Item contentItem: null
    property Item background: Rectangle {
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
    readonly property bool hovered: hover.hovered
    readonly property bool down: tap.pressed
    // The focus came with a click: no ring until it leaves and comes back.
    property bool pointerFocus: false
    readonly property bool keyboardFocus: activeFocus && !pointerFocus
    // Whether the focus ring shows: keyboard focus here, or an owner's say
    // (the current tile of a list that has the focus).
    property bool ringShown: keyboardFocus
    signal clicked()

    activeFocusOnTab: true
    Accessible.role: accessibleRole
    Accessible.name: text
    Accessible.focusable: activeFocusOnTab
    Accessible.focused: activeFocus
    Accessible.checkable: checkable
    Accessible.checked: checkable && on
    Accessible.onPressAction: activate()

    // What a tap does, for the keys and actions that are no pointer taps.
    function activate() {
        if (enabled)
            clicked()
    }

    onActiveFocusChanged: if (!activeFocus) pointerFocus = false
    Keys.onSpacePressed: event => {
        if (!event.isAutoRepeat)
            activate()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    function place(item, z) {
        if (!item)
            return
        item.parent = box
        item.anchors.fill = box
        item.z = z
    }
    onContentItemChanged: place(contentItem, 1)
    onBackgroundChanged: place(background, -1)
    Component.onCompleted: {
        place(background, -1)
        place(contentItem, 1)
        // Switches, options and tabs are toggled by screen readers.
        if (checkable)
            Accessible.toggleAction.connect(activate)
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        id: tap
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: {
            if (box.activeFocusOnTab && !box.activeFocus) {
                box.pointerFocus = true
                box.forceActiveFocus(Qt.MouseFocusReason)
            }
            box.activate()
        }
    }

    ToolTip.visible: toolTip !== "" && hovered
    ToolTip.text: toolTip
    ToolTip.delay: 600

    FocusRing {
        objectName: "focusRing"
        target: box
        shown: box.ringShown
    }
}
