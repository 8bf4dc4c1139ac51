import QtQuick
import QtQuick.Templates as T
import Kds.Settings 1.0

// One entry of the side list: its icon and label in a rounded box, filled
// and bordered in the primary colour while selected; the looks change over
// 140 ms.
T.AbstractButton {
    id: item

    property string label
    property string iconName
    property bool selected

    readonly property color primary: appTheme.primary
    readonly property color body: appTheme.text

    implicitHeight: Math.max(48, row.implicitHeight + 20)
    width: parent ? parent.width : 0

    background: Rectangle {
        radius: 10
        color: item.selected ? Qt.rgba(item.primary.r, item.primary.g, item.primary.b, 0.12) : "transparent"
        border.width: 1
        border.color: item.selected ? Qt.rgba(item.primary.r, item.primary.g, item.primary.b, 0.35) : "transparent"
        Behavior on color { ColorAnimation { duration: 140 } }
        Behavior on border.color { ColorAnimation { duration: 140 } }
    }
    contentItem: Row {
        id: row
        leftPadding: 12
        rightPadding: 12
        spacing: 12

        SettingsIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            name: item.iconName
            color: item.selected ? item.primary : Qt.rgba(item.body.r, item.body.g, item.body.b, 0.72)
            Behavior on color { ColorAnimation { duration: 140 } }
        }
        Text {
            objectName: item.objectName + "-label"
            anchors.verticalCenter: parent.verticalCenter
            width: item.width - 22 - 36
            text: item.label
            font: appTheme.styleFont("bodyLarge", item.selected ? 700 : 500)
            color: item.selected ? item.primary : Qt.rgba(item.body.r, item.body.g, item.body.b, 0.86)
            elide: Text.ElideRight
            Behavior on color { ColorAnimation { duration: 140 } }
        }
    }
}
