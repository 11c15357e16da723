// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Tarnwick

// Across the top of the dashboard while something is wrong with the engine
// configuration file: it could not be read (the defaults are shown), it was
// kept aside before the first write, or a change could not be saved. The
// text names the file and the error.
Rectangle {
    id: banner
    property string text
    signal dismissed()

    visible: text !== ""
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    radius: 10
    color: Qt.rgba(FW.orange.r, FW.orange.g, FW.orange.b, 0.12)
    border.color: FW.orange
    border.width: 1
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10
        Icon {
            name: "warning_amber"
            color: FW.orange
            size: 20
            Layout.alignment: Qt.AlignTop
        }
        Text {
            objectName: "bannerText"
            text: banner.text
            color: FW.text
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        MiniIconButton {
            objectName: "bannerDismiss"
            glyph: "close"
            text: L.t("dismiss")
            onClicked: banner.dismissed()
            Layout.alignment: Qt.AlignTop
        }
    }
}
