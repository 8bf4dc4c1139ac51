import QtQuick
import Kds.Board 1.0

// The summary bar: one chip per kind of outstanding item, largest counts
// first, in two interleaved rows that scroll sideways together. Rows, colours
// and the blink come from SummaryBarModel; a tap toggles the chip's highlight.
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
                        delegate: SummaryChip {
                            // Only a chip in the bar's view follows the blink: a
                            // flip of one scrolled away would draw a frame that
                            // shows nothing; scrolled in, it takes the phase.
                            blinkPhase: barModel.blinkOn && x + width > scroller.contentX
                                        && x < scroller.contentX + scroller.width
                            onTapped: (key) => barModel.tap(key)
                        }
                    }
                }
            }
        }
    }
}
