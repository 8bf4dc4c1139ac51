import QtQuick
import QtQuick.Controls.Material

// A label with a badge of the value at its end, and under them a slider from
// `from` to `to` in `divisions` steps in the accent colour. Every movement
// emits moved(value); restore() puts the slider back on `value` (after the
// page refused a value).
Item {
    id: tile

    property string label
    property real value
    property real from: 0
    property real to: 1
    property int divisions: 10
    property color accent: appTheme.primary
    // The badge's text; the value rounded to a whole number when empty.
    property string badgeText

    signal moved(real value)

    function restore() {
        slider.value = Qt.binding(function() { return tile.value; });
    }

    width: parent ? parent.width : 0
    implicitHeight: header.height + slider.implicitHeight + 8

    Item {
        id: header
        width: parent.width
        height: Math.max(labelText.implicitHeight, badge.height) + 8

        Text {
            id: labelText
            anchors.left: parent.left
            anchors.right: badge.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            font: appTheme.bodyLargeFont
            color: appTheme.text
            elide: Text.ElideRight
        }
        Rectangle {
            id: badge
            objectName: tile.objectName.length > 0 ? tile.objectName + "-badge" : ""
            property alias text: badgeLabel.text
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: badgeLabel.implicitWidth + 20
            height: badgeLabel.implicitHeight + 8
            radius: height / 2
            color: Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.15)

            Text {
                id: badgeLabel
                anchors.centerIn: parent
                text: tile.badgeText.length > 0 ? tile.badgeText : String(Math.round(tile.value))
                font: appTheme.styleFont("labelLarge", 700)
                color: tile.accent
            }
        }
    }
    Slider {
        id: slider
        objectName: tile.objectName.length > 0 ? tile.objectName + "-slider" : ""
        anchors.top: header.bottom
        width: parent.width
        from: tile.from
        to: tile.to
        stepSize: tile.divisions > 0 ? (tile.to - tile.from) / tile.divisions : 0
        snapMode: Slider.SnapAlways
        value: tile.value
        Material.accent: tile.accent
        onMoved: tile.moved(value)
    }
}
