import QtQuick
import QtQuick.Controls.Material

// The application's scroll behaviour for free content: it can be dragged to
// scroll with any pointer (touch, stylus and mouse drag it; a trackpad or a
// wheel scrolls it), it stops at its ends instead of bouncing, it scrolls only
// when its content is larger than itself, and a vertical scroll bar shows
// while it moves. Use KdsListView for lists.
Flickable {
    // Mouse drags are flicks too; a stylus arrives as a mouse when nothing
    // takes its tablet events.
    interactive: true
    pressDelay: 0
    boundsBehavior: Flickable.StopAtBounds
    boundsMovement: Flickable.StopAtBounds
    flickableDirection: Flickable.AutoFlickIfNeeded
    clip: true

    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }
}
