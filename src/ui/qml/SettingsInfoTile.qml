import QtQuick

// A label in the first two fifths of the row and a value in the other three,
// both in the large body style. The value can be selected and copied, not
// edited; it carries the tile's element key and "-value".
Item {
    id: tile

    property string label
    property string value

    width: parent ? parent.width : 0
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight) + 16

    Text {
        id: labelText
        y: 8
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
        y: 8
        width: parent.width * 3 / 5
        text: tile.value
        readOnly: true
        selectByMouse: true
        font: appTheme.bodyLargeFont
        color: appTheme.text
        wrapMode: TextEdit.Wrap
    }
}
