// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// The phone-alert topic. Every edit reports the whole text (and Enter once
// more); the field follows the configured topic until the user has put the
// cursor in it, and an empty field is refilled by a non-empty topic.
RowLayout {
    id: row
    property string topic
    signal edited(string text)
    spacing: 10

    function follow() {
        const next = ViewLogic.topicFollow(topic, field.text, field.userPlaced)
        if (next === null || next === undefined)
            return
        field.text = next
        field.userPlaced = false
    }

    onTopicChanged: follow()
    Component.onCompleted: {
        field.text = topic
        field.userPlaced = false
    }

    Icon {
        name: "phone_iphone"
        color: FW.textDim
        size: 20
    }
    InputField {
        id: field
        objectName: "topicField"
        // The user has placed the cursor here since the program last set the text.
        property bool userPlaced: false
        placeholderText: "your-secret-topic"
        Accessible.name: L.t("topic_field")
        Accessible.description: L.t("phone_hint")
        Layout.fillWidth: true
        onActiveFocusChanged: if (activeFocus) userPlaced = true
        onPressed: userPlaced = true
        onTextEdited: {
            userPlaced = true
            row.edited(text)
        }
        onAccepted: row.edited(text)
    }
}
