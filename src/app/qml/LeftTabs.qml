// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The three tabs of the work area with their badges. A tap selects a tab,
// also the one already selected.
RowLayout {
    id: tabs
    property int tab: 0
    property int connCount: 0
    property int suspiciousCount: 0
    property int quarantineCount: 0
    signal selected(int index)

    spacing: 6
    Accessible.role: Accessible.PageTabList

    Repeater {
        model: [
            { icon: "notifications_none", key: "live_feed" },
            { icon: "lan", key: "connections" },
            { icon: "lock", key: "quarantine" }
        ]
        delegate: TapBox {
            id: tabButton
            required property var modelData
            required property int index
            readonly property bool current: tabs.tab === index
            readonly property var badge: ViewLogic.tabBadge(index, tabs.connCount, tabs.suspiciousCount,
                                                            tabs.quarantineCount)
            objectName: "tab" + index
            text: L.t(modelData.key)
            implicitWidth: content.implicitWidth + 24
            implicitHeight: 34
            fill: current ? FW.surfaceHi : "transparent"
            borderColor: current ? FW.stroke : "transparent"
            checkable: true
            on: current
            accessibleRole: Accessible.PageTab
            Accessible.selectable: true
            Accessible.selected: current
            Accessible.description: badge.shown ? badge.value : ""
            onClicked: tabs.selected(index)

            contentItem: Item {
                RowLayout {
                    id: content
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        name: tabButton.modelData.icon
                        color: tabButton.current ? FW.text : FW.textDim
                        size: 17
                    }
                    Text {
                        text: tabButton.text
                        color: tabButton.current ? FW.text : FW.textDim
                        font.pixelSize: 13
                        font.bold: tabButton.current
                    }
                    Tint {
                        objectName: "badge"
                        visible: tabButton.badge.shown
                        tone: tabButton.badge.shown ? FW[tabButton.badge.tone] : FW.grey
                        implicitWidth: Math.max(20, badgeText.implicitWidth + 10)
                        implicitHeight: 18
                        radius: 9
                        Text {
                            id: badgeText
                            objectName: "badgeText"
                            anchors.centerIn: parent
                            text: tabButton.badge.value
                            color: parent.tone
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }
                }
            }
        }
    }
    Item { Layout.fillWidth: true }
}
