import QtQuick
import Kds.Settings 1.0

// A panel's heading: its icon in the theme's icon colour, then the title in
// the medium title style at weight 700.
Row {
    id: header

    property string title
    property string icon

    spacing: 10
    bottomPadding: 12

    SettingsIcon {
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        name: header.icon
        color: appTheme.icon
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        font: appTheme.styleFont("titleMedium", 700)
        color: appTheme.text
    }
}
