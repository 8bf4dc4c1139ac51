import QtQuick
import Kds.Card 1.0

// The elapsed-time label of the type bar. While endMs is null it follows
// nowMs (the board's one-second clock); with an end time it stands still and
// no longer depends on nowMs.
CardText {
    property double startMs: 0
    property var endMs: null
    property double nowMs: 0

    text: endMs === null || endMs === undefined ? CardFormat.timerLabel(startMs, null, nowMs)
                                                : CardFormat.timerLabel(startMs, endMs, 0)
    wrap: false
    unshaped: true
    pixelSize: 15
    weight: 700
    color: "#FFFFFF"
}
