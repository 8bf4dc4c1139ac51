import QtQuick

// A vertical mouse wheel scrolls `flickable` sideways, which is the only
// wheel most kitchen mice have; wheel down moves on to the later content. A
// sideways gesture (a trackpad) is left to the flickable itself. Declare it
// inside the flickable.
WheelHandler {
    id: handler

    property Flickable flickable

    target: null
    onWheel: (event) => {
        const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x;
        const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y;
        if (!handler.flickable || dy === 0 || Math.abs(dx) >= Math.abs(dy)) {
            event.accepted = false;
            return;
        }
        const f = handler.flickable;
        const min = f.originX - f.leftMargin;
        const max = Math.max(min, f.originX + f.contentWidth + f.rightMargin - f.width);
        f.contentX = Math.max(min, Math.min(max, f.contentX - dy));
        event.accepted = true;
    }
}
