import QtQuick
import QtQuick.Controls.Material

// A label at the row's start and a drop-down at its end showing the entry of
// `currentValue` (nothing when no entry has it); choosing an entry emits
// chosen(value). The drop-down carries the tile's element key and "-combo".
Item {
    id: tile

    property string label
    property var choices: []
    property string currentValue
    property var strings: languageScope.strings
    property real comboWidth: Math.min(320, width * 0.55)

    signal chosen(string value)

    function textOf(choice) {
        return choice.labelKey.length > 0 ? strings.tr(choice.labelKey, choice.labelFallback) : choice.labelFallback;
    }
    function indexOf(value) {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].value === value)
                return i;
        }
        return -1;
    }

    width: parent ? parent.width : 0
    implicitHeight: Math.max(labelText.implicitHeight, combo.implicitHeight) + 8

    Text {
        id: labelText
        visible: tile.label.length > 0
        anchors.left: parent.left
        anchors.right: combo.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: tile.label
        font: appTheme.bodyLargeFont
        color: appTheme.text
        wrapMode: Text.Wrap
    }
    ComboBox {
        id: combo
        objectName: tile.objectName.length > 0 ? tile.objectName + "-combo" : ""
        // Without a label the drop-down starts the row.
        x: tile.label.length > 0 ? tile.width - width : 0
        anchors.verticalCenter: parent.verticalCenter
        width: tile.comboWidth
        // The style's raised background is a shadow effect the software
        // renderer leaves out: an outlined field instead.
        background: Rectangle {
            implicitHeight: 40
            radius: 6
            color: appTheme.inputFill
            border.width: combo.activeFocus ? 2 : 1
            border.color: combo.activeFocus ? appTheme.focusedBorder : appTheme.border
        }
        font: appTheme.bodyMediumFont
        model: tile.choices.map(tile.textOf)
        currentIndex: tile.indexOf(tile.currentValue)
        // An entry's value, never an empty choice.
        onActivated: (index) => {
            if (index >= 0 && index < tile.choices.length)
                tile.chosen(tile.choices[index].value);
        }
    }
}
