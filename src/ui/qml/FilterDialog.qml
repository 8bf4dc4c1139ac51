import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Kds.Dialogs 1.0

// Chooses which orders the board shows: all of them, one order type or one
// type label printed on Clover tickets. The choices and the current filter
// come from the orders state and follow it while the dialog is open; a choice
// is handed to the orders state and the dialog closes at once.
Popup {
    id: dialog

    // The opener's language scope; the application's when it sets none.
    property var strings: typeof languageScope !== "undefined" && languageScope ? languageScope.strings : null

    readonly property var provider: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var options: provider ? provider.availableTypeFilters : []
    readonly property var currentFilter: provider ? provider.currentFilter : ({})
    // Not all orders: the board is narrowed by a type or a label.
    readonly property bool isFiltered: !!currentFilter && (currentFilter.type != null || currentFilter.label != null)

    readonly property var theme: typeof appTheme !== "undefined" ? appTheme : null
    readonly property bool dark: theme ? theme.dark : true
    readonly property string languageCode: strings && strings.languageCode ? strings.languageCode : "en"
    readonly property color primary: theme ? theme.primary : "#E11D48"
    readonly property color textColor: theme ? theme.dialogText : (dark ? "white" : "black")

    function tr(key, fallback, params) {
        const values = params || {};
        return strings ? strings.tr(key, fallback, values) : BoardDialogText.lookup(languageCode, key, fallback, values);
    }
    function appFont(pixelSize, weight) {
        return theme ? theme.font(pixelSize, weight) : Qt.font({ pixelSize: pixelSize, weight: weight });
    }
    function withAlpha(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha);
    }
    function choose(option) {
        if (provider)
            provider.requestFilter(option);
        close();
    }
    function clearFilter() {
        if (provider)
            provider.clearFilters();
        close();
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(350, parent ? parent.width - 48 : 350)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // Dims the board behind; a tap on it closes the dialog.
    T.Overlay.modal: KdsDialogBackdrop {}
    padding: 24

    background: Rectangle {
        radius: 12
        color: dialog.theme ? dialog.theme.dialogBackground : (dialog.dark ? "#1F2937" : "white")
    }

    contentItem: ColumnLayout {
        objectName: "filter-dialog"
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            BoardDialogGlyph {
                kind: "filter"
                color: "#E11D48"
            }
            Text {
                Layout.fillWidth: true
                text: dialog.tr("kitchen.filterOrders", "Filter Orders")
                font: dialog.theme ? dialog.theme.titleLargeFont : dialog.appFont(22, 400)
                color: dialog.textColor
                elide: Text.ElideRight
            }
            AbstractButton {
                objectName: "filter-close"
                implicitWidth: 40
                implicitHeight: 40
                onClicked: dialog.close()
                contentItem: Item {
                    BoardDialogGlyph {
                        anchors.centerIn: parent
                        kind: "close"
                        color: dialog.textColor
                    }
                }
            }
        }

        // Scrolls when the choices are more than the window leaves room for.
        KdsFlickable {
            id: optionList
            objectName: "filter-options"
            Layout.topMargin: 16
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: optionColumn.implicitHeight
            contentWidth: width
            contentHeight: optionColumn.implicitHeight

            Column {
                id: optionColumn
                width: optionList.width
                spacing: 8

                Repeater {
                    model: dialog.options

                    delegate: AbstractButton {
                        id: option
                        required property var modelData
                        required property int index
                        readonly property bool selected: modelData.isSelected === true
                        readonly property color accent: selected ? dialog.primary : "#9E9E9E"
                        objectName: "filter-option-" + index
                        width: optionColumn.width
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 12
                        bottomPadding: 12
                        onClicked: dialog.choose(modelData)

                        background: Rectangle {
                            radius: 8
                            color: option.selected ? dialog.withAlpha(dialog.primary, 0.2) : "transparent"
                            border.width: option.selected ? 2 : 1
                            border.color: option.selected ? dialog.primary : Qt.rgba(0x9E / 255, 0x9E / 255, 0x9E / 255, 0.3)
                        }
                        contentItem: RowLayout {
                            spacing: 12

                            BoardDialogGlyph {
                                kind: option.modelData.isAll ? "receipt" : "filter"
                                color: option.accent
                            }
                            Text {
                                objectName: "filter-option-label"
                                Layout.fillWidth: true
                                text: option.modelData.isAll ? dialog.tr("kitchen.allOrders", "All Orders")
                                                             : BoardDialogText.filterOptionLabel(option.modelData, dialog.languageCode)
                                font: dialog.appFont(16, option.selected ? 700 : 400)
                                color: option.selected ? dialog.primary : dialog.textColor
                                elide: Text.ElideRight
                            }
                            BoardDialogGlyph {
                                visible: option.selected
                                kind: "check"
                                color: dialog.primary
                                markColor: dialog.theme ? dialog.theme.onPrimary : "white"
                            }
                        }
                    }
                }
            }
        }

        Text {
            Layout.topMargin: 12
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: dialog.tr("clover.typeFilterHelp",
                            "Types come from received tickets. Tickets without an order type are Unspecified.")
            font: dialog.theme ? dialog.theme.bodySmallFont : dialog.appFont(12, 400)
            color: dialog.withAlpha(dialog.textColor, 0.6)
        }

        AbstractButton {
            id: clearButton
            objectName: "filter-clear"
            visible: dialog.isFiltered
            Layout.topMargin: 16
            Layout.fillWidth: true
            padding: 10
            text: dialog.tr("kitchen.clearFilter", "Clear Filter")
            onClicked: dialog.clearFilter()
            background: Rectangle {
                radius: 8
                color: dialog.withAlpha(dialog.primary, clearButton.down ? 0.12 : 0)
            }
            contentItem: Text {
                text: clearButton.text
                font: dialog.appFont(14, 600)
                color: dialog.theme ? dialog.theme.textButtonText : dialog.primary
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
