import QtQuick

// A label in the first two fifths of the row and a value in the other three,
// both in the large body style, on one baseline. The value can be selected
// and copied, not edited; it carries the tile's element key and "-value",
// the label "-label".
Item {
    id: tile

    property string label
    property string value

    // A Chinese or Japanese label is drawn from the CJK font, whose ascent is
    // taller than that of a Latin value: the shorter one moves down to the
    // taller one's baseline.
    readonly property real _baseline: Math.max(labelText.baselineOffset, valueText.baselineOffset)

    width: parent ? parent.width : 0
    implicitHeight: Math.max(labelText.y + labelText.implicitHeight, valueText.y + valueText.implicitHeight) + 8

    Text {
        id: labelText
        objectName: tile.objectName.length > 0 ? tile.objectName + "-label" : ""
        y: 8 + tile._baseline - baselineOffset
        width: parent.width * 2 / 5 - 8
        text: tile.label
        font: appTheme.bodyLargeFont
        color: appTheme.text
        wrapMode: Text.Wrap
    }
    TextEdit {
        id: valueText
        objectName: tile.objectName.length > 0 ? tile.objectName + "-value" : ""
        x: parent.width * 2 / 5
        y: 8 + tile._baseline - baselineOffset
        width: parent.width * 3 / 5
        text: tile.value
        readOnly: true
        selectByMouse: true
        font: appTheme.bodyLargeFont
        color: appTheme.text
        wrapMode: TextEdit.Wrap
    }
}
