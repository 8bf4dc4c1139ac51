import QtQuick

// A fork and a knife side by side, drawn with plain shapes, sized to its box.
Item {
    id: icon
    property color color: "black"
    readonly property real unit: Math.min(width, height) / 24

    Item {
        width: 24 * icon.unit
        height: 24 * icon.unit
        anchors.centerIn: parent

        // Fork: three tines over a neck and a handle.
        Repeater {
            model: 3
            Rectangle {
                x: (5 + index * 2) * icon.unit
                y: 2 * icon.unit
                width: 1.2 * icon.unit
                height: 7 * icon.unit
                radius: width / 2
                color: icon.color
            }
        }
        Rectangle {
            x: 5 * icon.unit
            y: 8 * icon.unit
            width: 5.2 * icon.unit
            height: 3 * icon.unit
            radius: 1.5 * icon.unit
            color: icon.color
        }
        Rectangle {
            x: 6.8 * icon.unit
            y: 10 * icon.unit
            width: 1.6 * icon.unit
            height: 12 * icon.unit
            radius: 0.8 * icon.unit
            color: icon.color
        }

        // Knife: a broad blade over a handle.
        Rectangle {
            x: 14.5 * icon.unit
            y: 2 * icon.unit
            width: 4 * icon.unit
            height: 11 * icon.unit
            radius: 2 * icon.unit
            color: icon.color
        }
        Rectangle {
            x: 15.7 * icon.unit
            y: 12 * icon.unit
            width: 1.6 * icon.unit
            height: 10 * icon.unit
            radius: 0.8 * icon.unit
            color: icon.color
        }
    }
}
