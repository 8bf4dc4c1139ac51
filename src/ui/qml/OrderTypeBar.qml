import QtQuick
import Kds.Card 1.0

// The type bar: icon and type label on the left, the running timer in a chip
// on the right (at most 48 % of the row). The icon shows only when the label
// area is at least 36 wide. It takes no taps.
Rectangle {
    id: bar

    property var card: ({})
    property double nowMs: 0

    readonly property real rowWidth: width - 24

    objectName: "order-type-bar"
    height: Math.max(16, label.height, chip.height) + 12
    color: card.typeColor || "#E11D48"

    Item {
        id: labelArea
        x: 12
        width: Math.max(0, bar.rowWidth - 8 - chip.width)
        height: bar.height
        readonly property bool showsIcon: width >= 36

        CardIcon {
            id: icon
            visible: labelArea.showsIcon
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            name: bar.card.typeIcon || ""
            color: "#FFFFFF"
        }
        CardText {
            id: label
            x: labelArea.showsIcon ? 22 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: labelArea.width - x
            text: bar.card.typeLabel || ""
            pixelSize: 12
            weight: 700
            letterSpacing: 0.6
            maxLines: 1
            elide: true
            color: "#FFFFFF"
        }
    }

    // Padding 4 above and below, 6 left and 10 right; the label scaled down to fit.
    Rectangle {
        id: chip
        readonly property real room: CardFormat.timerTextRoom(bar.rowWidth)
        readonly property real fit: Math.min(1, room / Math.max(1, timer.implicitWidth))

        objectName: "order-type-bar-timer"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(bar.rowWidth * 0.48, timer.implicitWidth * fit + 16)
        height: CardFormat.timerChipHeight(bar.rowWidth)
        radius: 6
        color: "#40000000"

        TimerDisplay {
            id: timer
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            transformOrigin: Item.Right
            scale: chip.fit
            startMs: bar.card.timerStartMs || 0
            endMs: bar.card.timerEndMs === undefined ? null : bar.card.timerEndMs
            nowMs: bar.nowMs
        }
    }
}
