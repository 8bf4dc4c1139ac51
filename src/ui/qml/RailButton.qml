import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// One square button of the left rail: a tinted surface in its accent colour,
// an icon and a label of at most two lines, shrunk (never grown) to fit.
AbstractButton {
    id: button

    property string label
    property string glyph
    property color accent
    property real size: 64
    // The label's font size, from the rail's state.
    property real labelPixelSize: 0.14 * size + 1

    readonly property bool dark: appTheme.dark
    readonly property color foreground: dark ? "white" : accent

    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha);
    }

    width: size
    height: size
    padding: 4
    focusPolicy: Qt.NoFocus
    text: label

    background: Rectangle {
        radius: 12
        color: button.withAlpha(button.accent, button.dark ? 0.32 : 0.15)
        border.width: 1
        border.color: button.withAlpha(button.accent, button.dark ? 0.6 : 0.3)

        Ripple {
            anchors.fill: parent
            clipRadius: 12
            anchor: button
            pressed: button.pressed
            active: button.down
            color: button.withAlpha(button.accent, 0.2)
        }
    }

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            width: parent.width
            spacing: 4

            BoardDialogGlyph {
                anchors.horizontalCenter: parent.horizontalCenter
                kind: button.glyph
                size: 0.34 * button.size
                color: button.foreground
            }
            Text {
                objectName: button.objectName + "-label"
                // The button's width less 2 on each side.
                x: 2 - button.leftPadding
                width: button.size - 4
                text: button.label
                horizontalAlignment: Text.AlignHCenter
                maximumLineCount: 2
                lineHeight: 1.1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 6
                font: appTheme.font(button.labelPixelSize, 700, 0.3)
                color: button.foreground
            }
        }
    }
}
