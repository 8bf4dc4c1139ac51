import QtQuick
import QtQuick.Controls.Material

// KdsFlickable's scroll behaviour for lists: dragged with any pointer, stops
// at its ends, and a vertical list shows a scroll bar while it moves. A
// horizontal list also scrolls sideways under a vertical mouse wheel, which
// is the only wheel most kitchen mice have.
ListView {
    id: list
    interactive: true
    pressDelay: 0
    boundsBehavior: Flickable.StopAtBounds
    boundsMovement: Flickable.StopAtBounds
    clip: true

    ScrollBar.vertical: ScrollBar {
        // A horizontal list has no vertical scroll bar.
        policy: list.orientation === ListView.Vertical ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    WheelHandler {
        enabled: list.orientation === ListView.Horizontal
        target: null
        onWheel: (event) => {
            const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x;
            const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y;
            // A sideways gesture is the list's own business.
            if (dy === 0 || Math.abs(dx) >= Math.abs(dy)) {
                event.accepted = false;
                return;
            }
            const min = list.originX - list.leftMargin;
            const max = Math.max(min, list.originX + list.contentWidth + list.rightMargin - list.width);
            // Wheel down moves on to the later columns.
            list.contentX = Math.max(min, Math.min(max, list.contentX - dy));
            event.accepted = true;
        }
    }
}
