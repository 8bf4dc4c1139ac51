import QtQuick

// The rail's open-orders tile: the number of active orders and the average
// item time, each over its label.
Rectangle {
    id: tile

    property int openCount: 0
    property string averageItemTimeText: "00:00"
    property real size: 64
    property string openLabel: "OPEN"
    property string averageLabel: "AVG. ITEM"
    property real openLabelPixelSize: 0.14 * size + 1
    property real averageLabelPixelSize: 0.14 * size + 1

    readonly property color green: "#10B981"

    width: size
    height: content.implicitHeight + 16
    radius: 12
    color: green
    border.width: 1
    border.color: appTheme.dark ? Qt.rgba(0, 0, 0, 0.1)
                                : Qt.rgba(appTheme.divider.r, appTheme.divider.g, appTheme.divider.b, 0.1)

    // The glow below the tile; the software renderer draws no blur, so two
    // soft layers stand in for it.
    Rectangle {
        z: -1
        x: -2
        y: 2
        width: parent.width + 4
        height: parent.height + 4
        radius: 14
        color: Qt.rgba(tile.green.r, tile.green.g, tile.green.b, 0.12)
    }
    Rectangle {
        z: -1
        y: 4
        width: parent.width
        height: parent.height
        radius: 12
        color: Qt.rgba(tile.green.r, tile.green.g, tile.green.b, 0.18)
    }

    Column {
        id: content
        y: 8
        width: parent.width

        Text {
            objectName: "sidebar-open-count"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: String(tile.openCount)
            font: appTheme.font(0.31 * tile.size, 700)
            color: "white"
        }
        Item { width: 1; height: 2 }
        Text {
            objectName: "sidebar-open-label"
            x: 4
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            text: tile.openLabel
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            font: appTheme.font(tile.openLabelPixelSize, 600, 0.5)
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        Item { width: 1; height: 6 }
        Text {
            objectName: "sidebar-average-item-time"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.averageItemTimeText
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            font: appTheme.font(0.22 * tile.size, 700)
            color: "white"
        }
        Item { width: 1; height: 2 }
        Text {
            objectName: "sidebar-average-label"
            x: 4
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            text: tile.averageLabel
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            font: appTheme.font(tile.averageLabelPixelSize, 600, 0.5)
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }
}
