import QtQuick
import QtQuick.Controls.Material

// A label in the first two fifths of the row and a dense one-line field in
// the other three. The field shows `text` and follows it; every edit goes
// through `edit(text)`, which applies the page's input rules, stores the
// result and returns what the field shows (cursor at its end).
Item {
    id: tile

    property string label
    property string text
    // function(text) -> text
    property var edit: null
    property int inputMethodHints: Qt.ImhNone

    width: parent ? parent.width : 0
    implicitHeight: Math.max(labelText.implicitHeight, field.implicitHeight) + 8

    function _show(value) {
        if (field.text !== value)
            field.text = value;
        field.cursorPosition = field.text.length;
    }

    onTextChanged: _show(text)
    Component.onCompleted: _show(text)

    Text {
        id: labelText
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width * 2 / 5 - 8
        text: tile.label
        font: appTheme.bodyLargeFont
        color: appTheme.text
        wrapMode: Text.Wrap
    }
    TextField {
        id: field
        objectName: tile.objectName.length > 0 ? tile.objectName + "-field" : ""
        x: parent.width * 2 / 5
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width * 3 / 5
        font: appTheme.bodyLargeFont
        inputMethodHints: tile.inputMethodHints
        topPadding: 6
        bottomPadding: 6
        onTextEdited: tile._show(tile.edit ? tile.edit(text) : text)
    }
}
