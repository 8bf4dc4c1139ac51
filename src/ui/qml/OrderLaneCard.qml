import QtQuick

// One part of an order in a lane: the order card with the lane's focus,
// flash and blink. Only a flashing part reads the lane's blink phase, so the
// blink redraws the flashing cards and no others.
OrderCard {
    id: part

    // The lane's shared phase; shown only while this part is flashing.
    property bool laneBlinkPhase: false
    property bool isFlashing: false

    width: 260
    blinkPhase: isFlashing ? laneBlinkPhase : false
    // The board's clock, looked up once: the name looked up through every
    // context on each beat would cost more than the label it moves on. Only
    // a part with the type bar shows the time: a continuation does not follow
    // the beat at all.
    readonly property var _boardClock: typeof boardClock !== "undefined" ? boardClock : null
    nowMs: isContinuation ? 0 : _boardClock ? _boardClock.nowMs : Date.now()
    darkTheme: typeof appTheme !== "undefined" && appTheme ? appTheme.dark : true
}
