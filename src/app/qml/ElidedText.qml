// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import Tarnwick

// One line cut with an ellipsis; while it is cut, hovering shows the whole
// text in a tooltip.
Text {
    id: line
    elide: Text.ElideRight
    maximumLineCount: 1
    ToolTip.visible: truncated && hover.hovered
    ToolTip.text: text
    ToolTip.delay: 500
    HoverHandler { id: hover }
}
