import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Kds.Dialogs 1.0

// A number keypad that sets how many of an order line remain to be made. The
// opener sets initialQuantity and maxQuantity and calls open(); Save hands the
// entry back through quantityChosen, while Cancel, Escape or a tap outside
// close it with nothing. The entry rules live in QuantityOverrideState.
Popup {
    id: dialog

    property int initialQuantity: 0
    property int maxQuantity: 0
    // The opener's language scope; the application's when it sets none.
    property var strings: typeof languageScope !== "undefined" && languageScope ? languageScope.strings : null

    // Only after Save, with a number from 0 to maxQuantity.
    signal quantityChosen(int quantity)

    readonly property var theme: typeof appTheme !== "undefined" ? appTheme : null
    readonly property bool dark: theme ? theme.dark : true
    readonly property string languageCode: strings && strings.languageCode ? strings.languageCode : "en"
    readonly property bool compact: entry.isCompact(availableHeight)
    readonly property color titleColor: dark ? "white" : "#111827"
    readonly property color mutedColor: dark ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0x11 / 255, 0x18 / 255, 0x27 / 255, 0.6)

    function tr(key, fallback, params) {
        const values = params || {};
        return strings ? strings.tr(key, fallback, values) : BoardDialogText.lookup(languageCode, key, fallback, values);
    }
    function appFont(pixelSize, weight) {
        return theme ? theme.font(pixelSize, weight) : Qt.font({ pixelSize: pixelSize, weight: weight });
    }
    function save() {
        if (!entry.isValid)
            return;
        const quantity = entry.value;
        close();
        quantityChosen(quantity);
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: entry.dialogWidth(parent ? parent.width : 0)
    height: entry.dialogHeight(parent ? parent.height : 0)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // Dims the board behind; a tap on it closes the dialog.
    T.Overlay.modal: KdsDialogBackdrop {}
    leftPadding: 24
    rightPadding: 24
    topPadding: 20
    bottomPadding: 20

    // The entry starts from the values at opening and does not follow the
    // line while the dialog is open.
    onAboutToShow: {
        entry.maxQuantity = dialog.maxQuantity;
        entry.initialQuantity = dialog.initialQuantity;
        entry.reset();
    }

    background: Rectangle {
        radius: 24
        color: dialog.dark ? "#1F2937" : "white"
    }

    QuantityOverrideState {
        id: entry
    }

    ColumnLayout {
        objectName: "quantity-dialog"
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.tr("kitchen.setRemainingQuantity", "Set Remaining Quantity")
            font: dialog.appFont(dialog.compact ? 22 : 26, 700)
            color: dialog.titleColor
        }

        Text {
            objectName: "quantity-max-text"
            Layout.fillWidth: true
            Layout.topMargin: dialog.compact ? 6 : 8
            horizontalAlignment: Text.AlignHCenter
            text: dialog.tr("kitchen.maxQuantity", "Max {max}", { max: entry.maxQuantity })
            font: dialog.appFont(dialog.compact ? 13 : 14, 600)
            color: dialog.mutedColor
        }

        Item {
            Layout.topMargin: dialog.compact ? 14 : 20
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: entryBox.width
            Layout.preferredHeight: entryBox.height

            // The light theme's soft shadow (black at 5 %, 4 down, blurred
            // 12), layered by hand: shader effects do not draw everywhere.
            Repeater {
                model: dialog.dark ? 0 : 4
                delegate: Rectangle {
                    required property int index
                    readonly property real spread: 1 + index * 2
                    x: -spread
                    y: 4 - spread
                    width: entryBox.width + 2 * spread
                    height: entryBox.height + 2 * spread
                    radius: 18 + spread
                    color: Qt.rgba(0, 0, 0, 0.0125)
                }
            }
            Rectangle {
                id: entryBox
                objectName: "quantity-entry-box"
                readonly property real horizontalPadding: dialog.compact ? 16 : 18
                readonly property real verticalPadding: dialog.compact ? 12 : 16
                width: dialog.compact ? 112 : 136
                height: display.implicitHeight + 2 * verticalPadding
                radius: 18
                border.width: 1
                border.color: dialog.dark ? "#374151" : (dialog.theme ? dialog.theme.surface : "white")
                color: dialog.dark ? Qt.rgba(0x25 / 255, 0x63 / 255, 0xEB / 255, 0.18) : "white"

                Text {
                    id: display
                    objectName: "quantity-display-text"
                    anchors.centerIn: parent
                    width: parent.width - 2 * parent.horizontalPadding
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideLeft
                    text: entry.displayText
                    font: dialog.appFont(dialog.compact ? 28 : 34, 700)
                    color: dialog.titleColor
                }
            }
        }

        KdsFlickable {
            id: keypad
            objectName: "quantity-keypad"
            readonly property real gap: dialog.compact ? 10 : 12
            // Four rows share the height, but a key is never lower than 46;
            // then the keys scroll.
            // Whole pixels, so that the last row's border is not cut off.
            readonly property real rowHeight: Math.max(46, Math.floor((height - 3 * gap) / 4))
            Layout.topMargin: dialog.compact ? 14 : 20
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: keys.height

            Grid {
                id: keys
                width: keypad.width
                columns: 3
                spacing: keypad.gap

                Repeater {
                    model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "backspace", "clear"]

                    delegate: AbstractButton {
                        id: key
                        required property string modelData
                        readonly property bool isBackspace: modelData === "backspace"
                        readonly property color foreground: dialog.dark ? "white" : "#111827"
                        objectName: "keypad-" + modelData
                        width: Math.floor((keys.width - 2 * keys.spacing) / 3)
                        height: keypad.rowHeight
                        focusPolicy: Qt.NoFocus
                        onClicked: {
                            if (modelData === "backspace")
                                entry.backspace();
                            else if (modelData === "clear")
                                entry.clear();
                            else
                                entry.pressDigit(Number(modelData));
                        }

                        background: Rectangle {
                            radius: dialog.compact ? 14 : 16
                            border.width: 1
                            border.color: dialog.dark ? "#4B5563" : "#E5E7EB"
                            color: dialog.dark ? "#374151" : "white"
                            opacity: key.down ? 0.8 : 1
                        }
                        contentItem: Item {
                            Text {
                                anchors.centerIn: parent
                                visible: !key.isBackspace
                                text: key.modelData === "clear" ? "C" : key.modelData
                                font: dialog.appFont(dialog.compact ? 22 : 24, 700)
                                color: key.foreground
                            }
                            BoardDialogGlyph {
                                anchors.centerIn: parent
                                visible: key.isBackspace
                                kind: "backspace"
                                size: dialog.compact ? 20 : 22
                                color: key.foreground
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.topMargin: dialog.compact ? 12 : 16
            Layout.fillWidth: true
            spacing: 0

            AbstractButton {
                id: cancelButton
                objectName: "quantity-cancel"
                leftPadding: 12
                rightPadding: 12
                topPadding: dialog.compact ? 12 : 14
                bottomPadding: dialog.compact ? 12 : 14
                text: dialog.tr("common.cancel", "Cancel")
                onClicked: dialog.close()
                background: Rectangle {
                    radius: 14
                    color: dialog.mutedColor
                    opacity: cancelButton.down ? 0.12 : 0
                }
                contentItem: Text {
                    text: cancelButton.text
                    font: dialog.appFont(16, 600)
                    color: dialog.mutedColor
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Item {
                Layout.fillWidth: true
            }

            AbstractButton {
                id: saveButton
                objectName: "quantity-save"
                enabled: entry.isValid
                leftPadding: dialog.compact ? 22 : 24
                rightPadding: dialog.compact ? 22 : 24
                topPadding: dialog.compact ? 12 : 14
                bottomPadding: dialog.compact ? 12 : 14
                text: dialog.tr("common.save", "Save")
                onClicked: dialog.save()
                background: Rectangle {
                    radius: 14
                    color: "#2563EB"
                    opacity: saveButton.enabled ? (saveButton.down ? 0.85 : 1) : 0.4
                }
                contentItem: Text {
                    text: saveButton.text
                    font: dialog.appFont(16, 600)
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
