import QtQuick
import Kds.Card 1.0

// One part of an order as a white card: header (or continuation header), type
// bar, order-note block, priority bar and body, with the cancel watermark on
// top. Everything shown comes from `card` (buildOrderCard's map); the card
// changes nothing itself. Its height is the sum of its pieces plus twice its
// border, the very sum the lane's measuring made for the focused card.
Item {
    id: root

    property var card: ({})
    property bool focused: false
    // "increase", "decrease" or "" (no flash).
    property string flashKind: ""
    property bool blinkPhase: false
    property double nowMs: 0
    // -1: as tall as its content; else the body fills the rest and scrolls.
    property real fixedHeight: -1
    property bool darkTheme: true

    // A tap on the header or the continuation header: the header's area
    // and the tap's point, in scene coordinates.
    signal headerTapped(rect area, point at)

    readonly property string orderId: card && card.orderId ? card.orderId : ""
    readonly property bool isContinuation: !!(card && card.isContinuation)
    readonly property string bodyKind: card && card.bodyKind ? card.bodyKind : "items"

    // A focused part shows only its focus border; a flash keeps its width in
    // the off phase so the content does not move between phases.
    readonly property bool flashing: !focused && flashKind !== ""
    readonly property color flashColor: flashKind === "decrease" ? "#EF5350" : "#89D975"
    readonly property real borderWidth: focused ? 5 : (flashing ? 3 : 0)
    readonly property color borderColor: focused ? "#8ED975" : (flashing && blinkPhase ? flashColor : "transparent")
    readonly property bool glowing: focused || (flashing && blinkPhase)
    readonly property color glowColor: focused ? "#8ED975" : flashColor

    property real shownBorderWidth: borderWidth
    property color shownBorderColor: borderColor
    // Off while a view keeps the card for another part: the part it shows
    // next starts as it is, it does not fade from the last one.
    property bool _fades: true
    // The blink itself steps: a fade every half second would draw frames
    // for most of the blink; focus and the start of a flash still fade.
    Behavior on shownBorderWidth { enabled: root._fades; NumberAnimation { duration: 300 } }
    Behavior on shownBorderColor { enabled: root._fades && !root.flashing; ColorAnimation { duration: 300 } }

    // A view that keeps the card out of sight (pooled) to show another part
    // later (reused): what belonged to the last part goes with it.
    function pooled() {
        _fades = false;
        body.contentY = 0;
        if (bodyLoader.item && bodyLoader.item.closeDialog) bodyLoader.item.closeDialog();
    }
    function reused() { _fades = true; }

    objectName: card && card.containerKey ? card.containerKey : ""
    width: 260
    implicitHeight: pieces.height + body.contentHeight + 2 * shownBorderWidth
    height: fixedHeight >= 0 ? fixedHeight : implicitHeight

    // Shadow and glow: plain translucent shapes (the software renderer draws no effects).
    Rectangle {
        x: 0
        y: 2
        width: root.width
        height: root.height
        radius: 10
        color: "#33000000"
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 14
        color: root.glowColor
        opacity: root.glowing ? 0.35 : 0
        Behavior on opacity { enabled: root._fades && !root.flashing; NumberAnimation { duration: 300 } }
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#FFFFFF"
    }

    Item {
        id: clip
        objectName: "order-cancel-clip-" + root.orderId
        x: root.shownBorderWidth
        y: root.shownBorderWidth
        width: root.width - 2 * root.shownBorderWidth
        height: Math.max(0, root.height - 2 * root.shownBorderWidth)
        clip: true

        Column {
            id: pieces
            width: clip.width

            Loader {
                width: parent.width
                active: !root.isContinuation
                visible: active
                sourceComponent: Component {
                    OrderCardHeader {
                        card: root.card
                        onTapped: (area, at) => root.headerTapped(area, at)
                    }
                }
            }
            Loader {
                width: parent.width
                active: root.isContinuation
                visible: active
                sourceComponent: continuationHeader
            }
            Loader {
                width: parent.width
                active: !root.isContinuation
                visible: active
                sourceComponent: Component {
                    OrderTypeBar {
                        card: root.card
                        nowMs: root.nowMs
                    }
                }
            }
            Loader {
                width: parent.width
                active: !root.isContinuation && !!root.card.showsNoteBlock
                visible: active
                sourceComponent: noteBlock
            }
            Loader {
                width: parent.width
                active: !root.isContinuation && !!root.card.isPriority
                visible: active
                sourceComponent: priorityBar
            }
        }

        KdsFlickable {
            id: body
            y: pieces.height
            width: clip.width
            height: root.fixedHeight >= 0 ? Math.max(0, clip.height - pieces.height) : contentHeight
            contentWidth: width
            contentHeight: bodyLoader.height
            interactive: contentHeight > height

            Loader {
                id: bodyLoader
                width: body.width
                sourceComponent: root.bodyKind === "printedText" ? printedText
                               : root.bodyKind === "printedImage" ? printedImage : items
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: root.shownBorderWidth
        border.color: root.shownBorderColor
    }

    // Over the whole card, scaled down to fit; it takes no taps.
    Loader {
        anchors.centerIn: parent
        active: !!root.card.watermark
        visible: active
        sourceComponent: Component {
            CardText {
                objectName: "order-cancel-watermark-" + root.orderId
                text: root.card.watermark
                pixelSize: 48
                weight: 700
                letterSpacing: 2
                wrap: false
                color: "#B3B91C1C"
                scale: Math.min(1, root.width / Math.max(1, implicitWidth), root.height / Math.max(1, implicitHeight))
            }
        }
    }

    Component {
        id: continuationHeader
        Rectangle {
            objectName: "order-card-continue-header-" + root.orderId + "-" + (root.card.partIndex || 0)
            height: title.height + 12
            radius: 8
            color: root.darkTheme ? "#4B5563" : "#E5E7EB"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }
            CardText {
                id: title
                x: 12
                y: 6
                width: parent.width - 24
                text: root.card.continuationTitle || ""
                pixelSize: 12
                weight: 700
                letterSpacing: 0.4
                maxLines: 1
                elide: true
                color: root.darkTheme ? "#F9FAFB" : "#111827"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: (mouse) => root.headerTapped(parent.mapToItem(null, 0, 0, parent.width, parent.height),
                                                        mapToItem(null, mouse.x, mouse.y))
            }
        }
    }

    Component {
        id: noteBlock
        Rectangle {
            objectName: "all-item-notes-block"
            height: note.height + 16
            color: "#7C3AED"
            CardText {
                id: note
                x: 12
                y: 8
                width: parent.width - 24
                text: root.card.noteBlockText || ""
                pixelSize: 16
                weight: 800
                color: "#FFFFFF"
            }
        }
    }

    Component {
        id: priorityBar
        Item {
            height: priority.height + 24
            Rectangle {
                x: 12
                y: 6
                width: parent.width - 24
                height: priority.height + 12
                radius: 4
                color: "#F59E0B"
                CardText {
                    id: priority
                    y: 6
                    width: parent.width
                    text: root.card.priorityText || ""
                    pixelSize: 12
                    weight: 700
                    letterSpacing: 1.0
                    horizontalAlignment: Qt.AlignHCenter
                    color: "#000000"
                }
            }
        }
    }

    Component {
        id: printedText
        Item {
            objectName: "printed-ticket-" + root.orderId
            height: ticket.height + 24
            CardText {
                id: ticket
                x: 12
                y: 12
                width: parent.width - 24
                text: root.card.printedText || ""
                pixelSize: 22
                lineHeight: 1.35
                // It scrolls inside the card: laid out whole.
                unboundedHeight: true
                color: "#000000"
            }
        }
    }

    Component {
        id: printedImage
        Image {
            objectName: "printed-ticket-" + root.orderId
            source: root.card.printedImageSource || ""
            // The provider reads the orders state: it must run on this loop.
            asynchronous: false
            fillMode: Image.Stretch
            smooth: true
            height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        }
    }

    Component {
        id: items
        OrderCardItems {
            card: root.card
        }
    }
}
