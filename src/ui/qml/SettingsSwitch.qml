import QtQuick
import QtQuick.Templates as T

// A switch in the theme's switch colours, drawn with plain shapes: the
// style's own thumb is a shadow effect that the software renderer leaves out.
T.Switch {
    id: control

    implicitWidth: 52
    implicitHeight: 40
    padding: 0

    indicator: Item {
        anchors.fill: parent

        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 16
            radius: 8
            color: control.checked ? appTheme.switchTrackOn : appTheme.switchTrackOff
            Behavior on color { ColorAnimation { duration: 120 } }
        }
        Rectangle {
            width: 22
            height: 22
            radius: 11
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? appTheme.switchThumbOn : appTheme.switchThumbOff
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.15)
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
}
