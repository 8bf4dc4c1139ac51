import QtQuick

// The soft shadow a bar casts upward over the board: black fading out over
// blur + offset pixels above the bar's top edge. Drawn as a gradient, since
// shadow effects do not draw in the software renderer.
Rectangle {
    property real offset: 4
    property real blur: 12

    y: -(offset + blur)
    height: offset + blur
    gradient: Gradient {
        GradientStop { position: 0.0; color: "transparent" }
        GradientStop { position: 1.0; color: "black" }
    }
}
