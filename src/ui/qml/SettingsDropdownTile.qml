import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T

// A label at the row's start and a drop-down at its end showing the entry of
// `currentValue` (nothing when no entry has it); choosing an entry emits
// chosen(value). The drop-down carries the tile's element key and "-combo".
// The open list lies under the field on its own opaque surface and holds
// every press while open: a press outside it only closes it.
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
        // The style's list surface is drawn through a shadow layer, which the
        // software renderer leaves out together with the surface itself.
        popup: T.Popup {
            y: combo.height + 2
            width: combo.width
            implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
            height: Math.min(implicitHeight, combo.Window.height - topMargin - bottomMargin)
            topMargin: 12
            bottomMargin: 12
            padding: 0
            topPadding: 4
            bottomPadding: 4
            // Modal without a backdrop: the press that closes the list never
            // reaches the row or the control beneath it.
            modal: true
            dim: false
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: combo.delegateModel
                currentIndex: combo.highlightedIndex
                highlightMoveDuration: 0
                T.ScrollIndicator.vertical: ScrollIndicator {}
            }
            // Opaque; the edge in the text colour at 28 %, so the list stands
            // apart from a card of the same colour in either theme.
            background: Rectangle {
                radius: 6
                color: appTheme.dialogBackground
                border.width: 1
                border.color: Qt.rgba(appTheme.text.r, appTheme.text.g, appTheme.text.b, 0.28)
            }
        }
        delegate: ItemDelegate {
            width: ListView.view ? ListView.view.width : combo.width
            text: modelData
            highlighted: combo.highlightedIndex === index
            hoverEnabled: combo.hoverEnabled
            font: combo.currentIndex === index ? appTheme.styleFont("bodyMedium", 700) : appTheme.bodyMediumFont
            // The entries in the surface's own text colour; the current one in bold.
            Material.foreground: appTheme.dialogText
        }
        model: tile.choices.map(tile.textOf)
        // A new model (the entries in another language) puts the control back
        // on its first entry: reading the model here makes the binding place
        // it on the stored value again.
        currentIndex: combo.model, tile.indexOf(tile.currentValue)
        // An entry's value, never an empty choice.
        onActivated: (index) => {
            if (index >= 0 && index < tile.choices.length)
                tile.chosen(tile.choices[index].value);
        }
    }
}
