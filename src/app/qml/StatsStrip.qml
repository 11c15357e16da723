// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The engine's counters: four equal cells and the uptime box. A stats file
// that could not be read shows "—" in its cells and says so under them,
// never counters of zero. While no engine runs the counters are the last
// ones it wrote: drawn dim, said to be "last known at 14:05", and the
// uptime, which no longer grows, is not shown.
ColumnLayout {
    id: strip
    property var actions: 0
    property var peakRisk: 0
    property int quarantineCount: 0
    property var totalAlerts: 0
    property string uptimeLabel: "0s"
    // Whether an engine runs now, and when the counters were written.
    property bool running: true
    property string knownAt
    readonly property bool stale: !running
    // "Could not read Tarnwick.stats.json", or empty.
    property string problem
    readonly property bool unreadable: problem !== ""
    spacing: 2

    component Cell: Panel {
        id: cell
        property string value
        property color valueColor: FW.text
        property string captionKey
        property bool cut: true
        inset: 8
        implicitHeight: 52
        implicitWidth: cut ? 80 : Math.max(valueText.implicitWidth, captionText.implicitWidth) + 2 * inset
        Accessible.role: Accessible.StaticText
        Accessible.name: captionText.text + ": " + value + (strip.stale ? " (" + staleText.text + ")" : "")
        Column {
            anchors.fill: parent
            spacing: 1
            Text {
                id: valueText
                objectName: "value"
                text: cell.value
                color: strip.stale ? FW.textDim : cell.valueColor
                font.pixelSize: 17
                font.bold: true
            }
            Text {
                id: captionText
                objectName: "caption"
                width: cell.cut ? parent.width : implicitWidth
                text: ViewLogic.caption(L.t(cell.captionKey))
                color: FW.textFaint
                font.pixelSize: 10
                font.letterSpacing: 0.6
                elide: cell.cut ? Text.ElideRight : Text.ElideNone
                maximumLineCount: 1
            }
        }
    }

    // Placed by plain bindings rather than a row layout: the layout of this
    // Qt now and then missed the uptime cell turning visible when an engine
    // came up, and left it where the row begins, on top of the first cell.
    // Four equal cells share what the uptime (and its gap) leave.
    Item {
        id: row
        readonly property real gap: 8
        readonly property real uptimeSpan: strip.stale ? 0 : uptimeCell.implicitWidth + gap
        readonly property real cellWidth: Math.max(0, (width - uptimeSpan - 3 * gap) / 4)
        Layout.fillWidth: true
        implicitWidth: 4 * 40 + 3 * gap + uptimeSpan
        implicitHeight: 52
        Cell {
            objectName: "statBlocked"
            x: 0
            width: row.cellWidth
            height: row.height
            value: strip.unreadable ? "\u2014" : String(strip.actions)
            valueColor: FW.orange
            captionKey: "threats_blocked"
        }
        Cell {
            objectName: "statRisk"
            x: (row.cellWidth + row.gap) * 1
            width: row.cellWidth
            height: row.height
            value: strip.unreadable ? "\u2014" : String(strip.peakRisk)
            valueColor: strip.unreadable ? FW.textFaint : FW[ViewLogic.riskTone(strip.peakRisk)]
            captionKey: "risk_score"
        }
        Cell {
            objectName: "statQuarantined"
            x: (row.cellWidth + row.gap) * 2
            width: row.cellWidth
            height: row.height
            value: String(strip.quarantineCount)
            valueColor: FW.orange
            captionKey: "quarantined"
        }
        Cell {
            objectName: "statTotal"
            x: (row.cellWidth + row.gap) * 3
            width: row.cellWidth
            height: row.height
            value: strip.unreadable ? "\u2014" : String(strip.totalAlerts)
            captionKey: "total_alerts"
        }
        Cell {
            id: uptimeCell
            objectName: "statUptime"
            visible: !strip.stale
            x: row.width - width
            width: implicitWidth
            height: row.height
            value: strip.unreadable ? "\u2014" : strip.uptimeLabel
            captionKey: "uptime"
            cut: false
        }
    }
    Text {
        id: staleText
        objectName: "statsStale"
        visible: strip.stale && !strip.unreadable
        text: strip.knownAt !== "" ? L.t("stats_last_known").arg(strip.knownAt) : L.t("stats_none_yet")
        color: FW.textDim
        font.pixelSize: 11
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ProblemMark {
        objectName: "statsProblem"
        text: strip.problem
        Layout.fillWidth: true
    }
}
