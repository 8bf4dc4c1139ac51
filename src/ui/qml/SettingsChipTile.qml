import QtQuick
import QtQuick.Controls.Material

// A label, a dimmed caption under it and a wrapping row of choice chips
// (SettingsRules.choices). The chip of `currentValue` is selected; tapping any
// chip, the selected one too, emits chosen(value).
Item {
    id: tile

    property string label
    property string caption
    property var choices: []
    property string currentValue
    property var strings: languageScope.strings

    signal chosen(string value)

    width: parent ? parent.width : 0
    implicitHeight: column.implicitHeight + 12

    Column {
        id: column
        y: 6
        width: parent.width
        spacing: 4

        Text {
            width: parent.width
            text: tile.label
            font: appTheme.bodyLargeFont
            color: appTheme.text
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: tile.caption.length > 0
            text: tile.caption
            font: appTheme.bodySmallFont
            color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
            wrapMode: Text.Wrap
        }
        Flow {
            width: parent.width
            spacing: 8
            topPadding: 4

            Repeater {
                model: tile.choices

                AbstractButton {
                    id: chip
                    objectName: modelData.objectName
                    readonly property bool selected: modelData.value === tile.currentValue
                    implicitWidth: chipText.implicitWidth + 32
                    implicitHeight: 36
                    checkable: false
                    onClicked: tile.chosen(modelData.value)

                    // The selected chip is filled with the primary colour and
                    // lettered like the raised buttons: red text on a red tint
                    // was the least legible chip of the row.
                    background: Rectangle {
                        radius: 8
                        color: chip.selected ? appTheme.raisedButtonBackground : "transparent"
                        border.width: 1
                        border.color: chip.selected ? appTheme.raisedButtonBackground : appTheme.border
                    }
                    contentItem: Text {
                        id: chipText
                        text: modelData.labelKey.length > 0 ? tile.strings.tr(modelData.labelKey, modelData.labelFallback)
                                                            : modelData.labelFallback
                        font: appTheme.styleFont("labelLarge", chip.selected ? 700 : 500)
                        color: chip.selected ? appTheme.raisedButtonText : appTheme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }
}
