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

    SidewaysWheel {
        enabled: list.orientation === ListView.Horizontal
        flickable: list
    }
}
