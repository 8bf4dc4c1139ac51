import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Kds.Dialogs 1.0

// Lists the newest completed orders and brings one back to the board. The
// list follows the orders state while the dialog is open; Recall hands the
// order to the orders state and closes at once, and the board shows the
// order again when the orders state publishes it.
Popup {
    id: dialog

    // The opener's language scope; the application's when it sets none.
    property var strings: typeof languageScope !== "undefined" && languageScope ? languageScope.strings : null
    // "now" for the "5m ago" texts: read when the dialog opens and whenever
    // the orders state notifies, so the texts do not tick by themselves.
    property double nowMs: 0

    readonly property var provider: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var theme: typeof appTheme !== "undefined" ? appTheme : null
    readonly property bool dark: theme ? theme.dark : true
    readonly property string languageCode: strings && strings.languageCode ? strings.languageCode : "en"
    readonly property color textColor: theme ? theme.dialogText : (dark ? "white" : "black")
    readonly property color onSurface: theme ? theme.onSurface : textColor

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
    function refreshNow() {
        nowMs = typeof boardClock !== "undefined" && boardClock ? boardClock.nowMs : Date.now();
    }
    function recall(orderId) {
        if (provider)
            provider.requestRecallOrder(orderId);
        close();
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(500, parent ? parent.width - 48 : 500)
    height: Math.min(implicitHeight, 600, parent ? parent.height - 48 : 600)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // Dims the board behind; a tap on it closes the dialog.
    T.Overlay.modal: KdsDialogBackdrop {}
    padding: 0

    onAboutToShow: refreshNow()

    Connections {
        target: dialog.provider
        function onChanged() {
            dialog.refreshNow();
        }
    }

    background: Rectangle {
        radius: 12
        color: dialog.theme ? dialog.theme.dialogBackground : (dialog.dark ? "#1F2937" : "white")
    }

    contentItem: ColumnLayout {
        objectName: "recall-dialog"
        spacing: 0

        // Only the top corners are round: the band is cut off below its
        // rounded rectangle's lower corners.
        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            clip: true

            Rectangle {
                width: parent.width
                height: parent.height + 12
                radius: 12
                color: Qt.rgba(0xE1 / 255, 0x1D / 255, 0x48 / 255, 0.1)
            }
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12

                BoardDialogGlyph {
                    kind: "history"
                    color: "#E11D48"
                }
                Text {
                    Layout.fillWidth: true
                    text: dialog.tr("kitchen.recallOrder", "Recall Order")
                    font: dialog.theme ? dialog.theme.titleLargeFont : dialog.appFont(22, 400)
                    color: dialog.textColor
                    elide: Text.ElideRight
                }
                AbstractButton {
                    objectName: "recall-close"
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
        }

        Column {
            objectName: "recall-empty"
            visible: orderList.count === 0
            Layout.fillWidth: true
            padding: 32
            spacing: 16

            BoardDialogGlyph {
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "history"
                size: 64
                color: dialog.withAlpha(dialog.onSurface, 0.3)
            }
            Text {
                objectName: "recall-empty-text"
                anchors.horizontalCenter: parent.horizontalCenter
                text: dialog.tr("kitchen.noCompletedOrders", "No completed orders")
                font: dialog.theme ? dialog.theme.bodyLargeFont : dialog.appFont(16, 400)
                color: dialog.withAlpha(dialog.textColor, 0.5)
            }
        }

        KdsListView {
            id: orderList
            objectName: "recall-list"
            visible: count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            // As tall as the tiles, scrolling once the panel's height is reached.
            Layout.preferredHeight: contentHeight + topMargin + bottomMargin
            topMargin: 16
            bottomMargin: 16
            model: dialog.provider ? dialog.provider.completedOrdersModel : null

            delegate: Item {
                id: tile
                required property int index
                required property string orderId
                required property string orderNumber
                required property var cloverTypeLabel
                required property string orderType
                required property var tableNumber
                required property var items
                required property var completedAtMs
                readonly property bool hasTable: tableNumber !== null && tableNumber !== undefined && tableNumber !== ""

                width: ListView.view.width
                implicitHeight: Math.max(48, textColumn.implicitHeight, recallButton.implicitHeight) + 16

                Rectangle {
                    visible: tile.index > 0
                    width: parent.width
                    height: 1
                    color: dialog.theme ? dialog.theme.divider : dialog.withAlpha(dialog.textColor, 0.12)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 16

                    Rectangle {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        radius: 8
                        color: Qt.rgba(0xBD / 255, 0xBD / 255, 0xBD / 255, 0.2)

                        Text {
                            anchors.fill: parent
                            anchors.margins: 2
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            text: "#" + tile.orderNumber
                            font: dialog.appFont(16, 700)
                            color: "#BDBDBD"
                        }
                    }

                    ColumnLayout {
                        id: textColumn
                        Layout.fillWidth: true
                        spacing: 2

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            Text {
                                objectName: "recall-title-" + tile.orderId
                                Layout.fillWidth: !tile.hasTable
                                Layout.maximumWidth: textColumn.width
                                text: BoardDialogText.recallTitle(tile.cloverTypeLabel, tile.orderType,
                                                                  dialog.languageCode)
                                font: dialog.theme ? dialog.theme.titleMediumFont : dialog.appFont(16, 500)
                                color: dialog.textColor
                                elide: Text.ElideRight
                            }
                            Text {
                                visible: tile.hasTable
                                Layout.fillWidth: true
                                text: tile.hasTable ? String(tile.tableNumber) : ""
                                font: dialog.theme ? dialog.theme.bodySmallFont : dialog.appFont(12, 400)
                                color: dialog.withAlpha(dialog.textColor, 0.7)
                                elide: Text.ElideRight
                            }
                        }
                        Text {
                            objectName: "recall-subtitle-" + tile.orderId
                            Layout.fillWidth: true
                            text: BoardDialogText.recallSubtitle(tile.items, tile.completedAtMs, dialog.nowMs,
                                                                 dialog.languageCode)
                            font: dialog.theme ? dialog.theme.bodyMediumFont : dialog.appFont(14, 400)
                            color: dialog.withAlpha(dialog.textColor, 0.7)
                            elide: Text.ElideRight
                        }
                    }

                    AbstractButton {
                        id: recallButton
                        objectName: "recall-button-" + tile.orderId
                        text: dialog.tr("kitchen.recall", "Recall")
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 10
                        bottomPadding: 10
                        onClicked: dialog.recall(tile.orderId)
                        background: Rectangle {
                            radius: 8
                            color: dialog.theme ? dialog.theme.raisedButtonBackground : "#E11D48"
                            opacity: recallButton.down ? 0.85 : 1
                        }
                        contentItem: Text {
                            text: recallButton.text
                            font: dialog.appFont(14, 600)
                            color: dialog.theme ? dialog.theme.raisedButtonText : "white"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }
}
