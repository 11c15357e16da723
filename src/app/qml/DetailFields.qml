// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwick

// The cards of a finding's detail text: fields, the action taken, the MITRE
// ATT&CK technique with its rating, and paragraphs.
ColumnLayout {
    id: fields
    property string detail
    // Given by the dialog when the finding carries its record; else read
    // from the detail text.
    property var cards: ViewLogic.detailCards(detail)
    spacing: 8

    component Box: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 20
        radius: 8
        color: FW.surfaceHi
        border.color: FW.stroke
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 10
            spacing: 2
        }
    }

    Repeater {
        model: fields.cards
        delegate: Loader {
            required property var modelData
            Layout.fillWidth: true
            sourceComponent: modelData.kind === "field" ? fieldCard
                           : modelData.kind === "action" ? actionCard
                           : modelData.kind === "mitre" ? mitreCard : paragraphCard
            property var card: modelData
        }
    }

    Component {
        id: paragraphCard
        Box {
            id: para
            objectName: "paragraphCard"
            readonly property var card: parent.card
            Text {
                objectName: "paragraphText"
                text: para.card.text
                color: FW.textDim
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: fieldCard
        Box {
            id: box
            objectName: "fieldCard"
            readonly property var card: parent.card
            Text {
                objectName: "fieldCaption"
                text: box.card.caption
                color: FW.textFaint
                font.pixelSize: 10
                font.letterSpacing: 0.8
            }
            TextEdit {
                id: valueEdit
                objectName: "fieldValue"
                text: box.card.text
                color: FW.text
                font.family: ViewLogic.monoFamily
                font.pixelSize: 13
                readOnly: true
                selectByMouse: true
                selectionColor: FW.blue
                selectedTextColor: "white"
                wrapMode: TextEdit.WrapAnywhere
                Layout.fillWidth: true
                Accessible.role: Accessible.EditableText
                Accessible.name: box.card.caption
                // The platform's copy menu for the selectable value.
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: copyMenu.popup()
                }
                Menu {
                    id: copyMenu
                    MenuItem {
                        text: "Copy"
                        onTriggered: {
                            if (valueEdit.selectedText === "")
                                valueEdit.selectAll()
                            valueEdit.copy()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: actionCard
        Rectangle {
            id: action
            objectName: "actionCard"
            readonly property var card: parent.card
            implicitHeight: actionRow.implicitHeight + 20
            radius: 8
            color: Qt.rgba(FW.green.r, FW.green.g, FW.green.b, 0.12)
            border.color: FW.green
            RowLayout {
                id: actionRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10
                Icon {
                    name: "shield"
                    color: FW.green
                    size: 22
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "ACTION TAKEN"
                        color: FW.green
                        font.pixelSize: 10
                        font.bold: true
                        font.letterSpacing: 0.8
                    }
                    Text {
                        objectName: "actionText"
                        text: action.card.text
                        color: FW.text
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Component {
        id: mitreCard
        RowLayout {
            id: mitreRow
            objectName: "mitreCard"
            readonly property var card: parent.card
            readonly property color ratingColor: FW[card.ratingTone]
            spacing: 8
            Box {
                Layout.fillHeight: true
                Text {
                    text: "MITRE ATT&CK"
                    color: FW.textFaint
                    font.pixelSize: 10
                    font.letterSpacing: 0.8
                }
                Text {
                    objectName: "technique"
                    text: mitreRow.card.text
                    color: FW.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Rectangle {
                objectName: "ratingBox"
                visible: mitreRow.card.rating !== ""
                Layout.fillHeight: true
                implicitWidth: ratingColumn.implicitWidth + 20
                implicitHeight: ratingColumn.implicitHeight + 20
                radius: 8
                color: Qt.rgba(mitreRow.ratingColor.r, mitreRow.ratingColor.g, mitreRow.ratingColor.b, 0.12)
                border.color: mitreRow.ratingColor
                Column {
                    id: ratingColumn
                    anchors.centerIn: parent
                    spacing: 2
                    Text {
                        text: "CVSS"
                        color: mitreRow.ratingColor
                        font.pixelSize: 10
                        font.letterSpacing: 0.8
                    }
                    Text {
                        objectName: "ratingText"
                        text: mitreRow.card.ratingShown
                        color: mitreRow.ratingColor
                        font.pixelSize: 13
                        font.bold: true
                    }
                }
            }
        }
    }
}
