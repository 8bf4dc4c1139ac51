import QtQuick
import Kds.Card 1.0

// The first part's header: the title on one line, then one row shared equally
// by the creation time and the REPRINT and add-on badges, each badge at the
// right of its share and scaled down (never up) to fit it. The whole area
// takes the header tap, in every state.
Rectangle {
    id: header

    property var card: ({})
    // The header's area and the tap's point, in scene coordinates.
    signal tapped(rect area, point at)

    readonly property int badgeCount: (card.showsReprint ? 1 : 0) + (card.showsAddOn ? 1 : 0)

    objectName: "order-card-header"
    height: title.height + 20 + 2 + row.height
    radius: 8
    color: card.headerColor || "#66BB6A"

    // Only the top corners are rounded.
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }

    CardText {
        id: title
        x: 12
        y: 10
        width: header.width - 24
        text: header.card.headerTitle || ""
        pixelSize: 18
        weight: 700
        elide: true
        color: header.card.headerTitleColor || "#F9FAFB"
    }

    Item {
        id: row
        readonly property real slotWidth: (width - 8 * header.badgeCount) / (header.badgeCount + 1)

        x: 12
        y: title.y + title.height + 2
        width: header.width - 24
        height: Math.max(time.height, reprintSlot.height, addOnSlot.height)

        CardText {
            id: time
            y: (row.height - height) / 2
            width: row.slotWidth
            text: header.card.creationTime || ""
            pixelSize: 12
            maxLines: 1
            elide: true
            // The title colour at 75 %.
            color: header.card.creationTimeColor || title.color
            opacity: header.card.creationTimeColor ? 1 : 0.75
        }

        // The badges are made only when shown: every frame walks the whole
        // scene, hidden parts included. Each slot sizes its wrapper; the badge
        // inside keeps its own size, at the right of its share.
        Loader {
            id: reprintSlot
            readonly property real fit: item ? Math.min(1, row.slotWidth / Math.max(1, item.badgeWidth)) : 1

            x: row.slotWidth + 8
            y: (row.height - height) / 2
            width: row.slotWidth
            height: item ? item.badgeHeight * fit : 0
            active: !!header.card.showsReprint
            visible: active
            sourceComponent: Component {
                Item {
                    readonly property real badgeWidth: reprint.width
                    readonly property real badgeHeight: reprint.height

                    Rectangle {
                        id: reprint
                        objectName: "order-header-reprint-badge"
                        anchors.right: parent.right
                        transformOrigin: Item.TopRight
                        scale: reprintSlot.fit
                        width: reprintText.implicitWidth + 10
                        height: reprintText.height
                        radius: 3
                        color: "#33000000"

                        CardText {
                            id: reprintText
                            x: 5
                            wrap: false
                            text: header.card.reprintText || ""
                            pixelSize: 11
                            weight: 700
                            lineHeight: 1.0
                            color: "#FFFFFF"
                        }
                    }
                }
            }
        }

        Loader {
            id: addOnSlot
            readonly property real fit: item ? Math.min(1, row.slotWidth / Math.max(1, item.badgeWidth)) : 1

            x: (header.card.showsReprint ? 2 : 1) * (row.slotWidth + 8)
            y: (row.height - height) / 2
            width: row.slotWidth
            height: item ? item.badgeHeight * fit : 0
            active: !!header.card.showsAddOn
            visible: active
            sourceComponent: Component {
                Item {
                    readonly property real badgeWidth: addOn.width
                    readonly property real badgeHeight: addOn.height

                    // A pill: padding 8 and 4, a 1-px border; the number chip, a 6 gap, the label.
                    Rectangle {
                        id: addOn
                        objectName: "order-header-add-on-badge"
                        anchors.right: parent.right
                        transformOrigin: Item.TopRight
                        scale: addOnSlot.fit
                        width: chip.width + 6 + addOnLabel.implicitWidth + 18
                        height: Math.max(chip.height, addOnLabel.height) + 10
                        radius: height / 2
                        color: "#2E000000"
                        border.width: 1
                        border.color: "#33FFFFFF"

                        Rectangle {
                            id: chip
                            x: 9
                            anchors.verticalCenter: parent.verticalCenter
                            width: chipText.implicitWidth + 12
                            height: chipText.height + 4
                            radius: height / 2
                            color: "#F59E0B"

                            CardText {
                                id: chipText
                                x: 6
                                y: 2
                                wrap: false
                                text: header.card.addOnNumberText || ""
                                pixelSize: 10
                                weight: 700
                                color: "#000000"
                            }
                        }
                        CardText {
                            id: addOnLabel
                            x: chip.x + chip.width + 6
                            anchors.verticalCenter: parent.verticalCenter
                            wrap: false
                            text: header.card.addOnText || ""
                            pixelSize: 10
                            weight: 700
                            letterSpacing: 0.4
                            color: "#FFFFFF"
                        }
                    }
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: (mouse) => header.tapped(header.mapToItem(null, 0, 0, header.width, header.height),
                                            header.mapToItem(null, mouse.x, mouse.y))
    }
}
