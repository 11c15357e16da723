// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The list of games by process name: a field with an add button and one
// chip per stored name. A submitted name is reported as typed and the field
// cleared; blank input is ignored and stays.
ColumnLayout {
    id: editor
    property var processes: []
    signal added(string text)
    signal removed(string name)
    spacing: 6

    function submit() {
        if (!ViewLogic.gameNameSubmittable(nameField.text))
            return
        added(nameField.text)
        nameField.text = ""
    }

    Text {
        text: L.t("your_games")
        color: FW.textFaint
        font.pixelSize: 11
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        InputField {
            id: nameField
            objectName: "gameField"
            placeholderText: L.t("game_hint")
            Accessible.name: L.t("game_field")
            Accessible.description: L.t("your_games")
            Layout.fillWidth: true
            onAccepted: editor.submit()
        }
        TapBox {
            id: addButton
            objectName: "addGame"
            text: L.t("add_game")
            toolTip: text
            implicitWidth: 32
            implicitHeight: 32
            fill: FW.surfaceHi
            borderColor: FW.stroke
            onClicked: editor.submit()
            contentItem: Icon {
                name: "add"
                color: FW.text
                size: 18
            }
        }
    }
    Flow {
        objectName: "gameChips"
        visible: editor.processes.length > 0
        spacing: 6
        Layout.fillWidth: true
        Repeater {
            model: editor.processes
            delegate: Rectangle {
                required property string modelData
                objectName: "game_" + modelData
                implicitWidth: chipRow.implicitWidth + 14
                implicitHeight: 26
                radius: 6
                color: FW.surfaceHi
                border.color: FW.stroke
                RowLayout {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        text: modelData
                        color: FW.text
                        font.pixelSize: 12
                    }
                    TapBox {
                        objectName: "removeGame"
                        text: L.t("remove_game").arg(modelData)
                        toolTip: text
                        implicitWidth: 18
                        implicitHeight: 18
                        radius: 9
                        onClicked: editor.removed(modelData)
                        contentItem: Icon {
                            name: "close"
                            color: FW.textDim
                            size: 14
                        }
                    }
                }
            }
        }
    }
}
