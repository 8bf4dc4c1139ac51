import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A label with an optional dimmed subtitle, and a switch at the row's end
// showing `value`; flipping it emits switched(newValue). The switch carries
// the tile's element key followed by "-switch".
Item {
    id: tile

    property string label
    property string subtitle
    property bool value

    signal switched(bool value)

    width: parent ? parent.width : 0
    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight) + 16

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            Layout.fillWidth: true
            text: tile.label
            font: appTheme.bodyLargeFont
            color: appTheme.text
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: tile.subtitle.length > 0
            text: tile.subtitle
            font: appTheme.bodySmallFont
            color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
            wrapMode: Text.Wrap
        }
    }
    SettingsSwitch {
        id: toggle
        objectName: tile.objectName.length > 0 ? tile.objectName + "-switch" : ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: tile.value
        onToggled: tile.switched(checked)
    }
}
