import QtQuick

// One chip of the summary bar: the count box and the label. Its colours for
// both blink phases come from the model; only a flashing chip follows the
// bar's blink phase, so a flip redraws only the flashing chips.
Rectangle {
    id: chip

    required property string summaryKey
    required property string label
    required property string countText
    required property bool isFlashing
    required property var restColors
    required property var litColors
    property bool blinkPhase: false

    signal tapped(string key)

    readonly property bool blinkOn: isFlashing && blinkPhase
    readonly property var colors: blinkOn ? litColors : restColors

    objectName: "summary-chip-" + summaryKey
    height: 42
    width: Math.min(240, content.implicitWidth) + 24
    radius: 8
    border.width: 1
    color: colors.fill
    border.color: colors.border
    // A flashing chip steps between its phases (a fade would draw frames
    // for most of the blink); other colour changes still fade.
    Behavior on color { enabled: !chip.isFlashing; ColorAnimation { duration: 200 } }
    Behavior on border.color { enabled: !chip.isFlashing; ColorAnimation { duration: 200 } }

    Row {
        id: content
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Rectangle {
            id: countBox
            objectName: "summary-chip-count-" + chip.summaryKey
            width: Math.max(34, countLabel.implicitWidth + 24)
            height: countLabel.implicitHeight + 12
            radius: 6
            color: chip.colors.countBox
            Behavior on color { enabled: !chip.isFlashing; ColorAnimation { duration: 200 } }

            Text {
                id: countLabel
                anchors.centerIn: parent
                text: chip.countText
                color: "white"
                font: appTheme.font(18, 900, 0.2)
                lineHeight: 1.0
            }
        }

        Text {
            objectName: "summary-chip-label-" + chip.summaryKey
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 240 - 8 - countBox.width)
            text: chip.label
            color: chip.colors.label
            font: appTheme.font(15, 700)
            elide: Text.ElideRight
            maximumLineCount: 1
            Behavior on color { enabled: !chip.isFlashing; ColorAnimation { duration: 200 } }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: chip.tapped(chip.summaryKey)
    }
}
