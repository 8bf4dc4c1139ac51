import QtQuick
import Kds.Board 1.0

// The summary bar: one chip per kind of outstanding item, largest counts
// first, in two interleaved rows that scroll sideways together. Rows, colours
// and the blink come from SummaryBarModel; a tap toggles the chip's highlight.
// Chips right of the view are made only when the bar is scrolled to them.
Rectangle {
    id: bar
    objectName: "summary-bar"

    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null

    implicitHeight: 112
    color: appTheme.dark ? "#1F2937" : appTheme.background

    SummaryBarModel {
        id: barModel
        objectName: "summary-bar-model"
        ordersProvider: bar._ordersState
        theme: appTheme
    }

    BarShadow {
        width: parent.width
        opacity: appTheme.dark ? 0.30 : 0.05
        offset: 4
        blur: 12
    }

    Rectangle {
        visible: !appTheme.dark
        width: parent.width
        height: 1
        color: appTheme.divider
    }

    Flickable {
        id: scroller
        objectName: "summary-bar-scroller"
        x: 16
        y: 10
        width: parent.width - 32
        height: parent.height - 20
        contentWidth: rows.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Dragged like a lane, and like a lane a vertical wheel scrolls it sideways.
        SidewaysWheel {
            flickable: scroller
        }

        Column {
            id: rows
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Repeater {
                model: [barModel.firstRow, barModel.secondRow]
                delegate: Row {
                    required property var modelData
                    visible: modelData.count > 0
                    spacing: 8
                    Repeater {
                        model: modelData
                        // A chip is made when it first stands inside the bar's
                        // view or left of it, and then kept: a new kind far to
                        // the right (a new order's, with the smallest counts)
                        // costs a slot, not a chip, until the bar is scrolled
                        // to it. Every chip up to the view's right edge is
                        // made, so the chips in view stand where they always
                        // did; a slot not yet made only guesses its width.
                        delegate: Item {
                            id: slot

                            required property int index
                            required property string summaryKey
                            required property string label
                            required property string countText
                            required property bool isFlashing
                            required property var restColors
                            required property var litColors

                            // Before the row places it every slot stands at 0.
                            readonly property bool reached: (index === 0 || x > 0)
                                                            && x < scroller.contentX + scroller.width
                            property bool made: false
                            onReachedChanged: if (reached) made = true
                            Component.onCompleted: if (reached) made = true

                            width: chip.item ? chip.item.width : Math.min(264, 66 + 9 * label.length)
                            height: 42

                            Loader {
                                id: chip
                                active: slot.made
                                sourceComponent: SummaryChip {
                                    summaryKey: slot.summaryKey
                                    label: slot.label
                                    countText: slot.countText
                                    isFlashing: slot.isFlashing
                                    restColors: slot.restColors
                                    litColors: slot.litColors
                                    // Only a flashing chip in the bar's view follows the
                                    // blink: a flip of one scrolled away would draw a frame
                                    // that shows nothing; scrolled in, it takes the phase.
                                    // The flash is asked first, so a chip that does not
                                    // flash is not even asked again at each flip.
                                    blinkPhase: slot.isFlashing && barModel.blinkOn
                                                && slot.x + width > scroller.contentX
                                                && slot.x < scroller.contentX + scroller.width
                                    onTapped: (key) => barModel.tap(key)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
