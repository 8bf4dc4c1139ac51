import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kds.Board 1.0

// The guest-facing screen: the numbers being prepared on the left (5 parts
// of the width) and those ready for collection on the right (7 parts), sized
// from the window, with a settings and an exit button in the top right
// corner. The board and the sizes come from CustomerDisplayViewState.
Rectangle {
    id: view
    objectName: "customer-display"

    signal exitRequested()
    signal openSettingsRequested()

    readonly property var _scope: typeof languageScope !== "undefined" ? languageScope : null
    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _settingsState: typeof settingsProvider !== "undefined" ? settingsProvider : null
    readonly property bool _dark: appTheme.dark

    // The palette.
    readonly property color pageBackground: _dark ? "#0B0D10" : "white"
    readonly property color readyBackground: _dark ? "#0E1712" : "#F1FAF4"
    readonly property color preparingHeading: _dark ? "white" : "#111827"
    readonly property color preparingNumbers: _dark ? "#C9D0DA" : "#4B5563"
    readonly property color preparingBar: _dark ? "#2A313B" : "#E3E7EC"
    readonly property color readyColor: _dark ? "#35D07F" : "#0E9F4F"
    readonly property color readyHint: _dark ? "#9AA6B5" : "#6B7280"
    readonly property color cornerButtons: _dark ? Qt.rgba(1, 1, 1, 0.3) : "#4D111827"

    color: pageBackground

    function _tr(key, fallback) {
        return _scope ? _scope.strings.tr(key, fallback, {}) : fallback;
    }

    CustomerDisplayViewState {
        id: displayState
        objectName: "customer-display-state"
        ordersProvider: view._ordersState
        settingsProvider: view._settingsState
    }

    CustomerDisplaySide {
        objectName: "customer-preparing"
        width: Math.round(view.width * 5 / 12)
        height: view.height
        sideName: "preparing"
        entries: displayState.preparing
        layout: displayState
        glyph: "clock"
        title: view._tr("customer.preparing", "Preparing")
        titleColor: view.preparingHeading
        barColor: view.preparingBar
        numberColor: view.preparingNumbers
        extentFactor: 1.75
        numberWeight: 700
    }

    CustomerDisplaySide {
        objectName: "customer-ready"
        x: Math.round(view.width * 5 / 12)
        width: view.width - x
        height: view.height
        color: view.readyBackground
        sideName: "ready"
        entries: displayState.ready
        layout: displayState
        glyph: "check_circle"
        title: view._tr("customer.ready", "Ready")
        titleColor: view.readyColor
        barColor: view.readyColor
        numberColor: view.readyColor
        hint: view._tr("customer.readyHint", "Please collect your order")
        hintColor: view.readyHint
        extentFactor: 2.1
        numberWeight: 800
    }

    component CornerButton: Item {
        id: corner
        property string glyph
        property string tip
        signal clicked()
        width: 36
        height: 36
        BoardDialogGlyph {
            anchors.centerIn: parent
            size: 18
            kind: corner.glyph
            color: view.cornerButtons
        }
        MouseArea {
            id: cornerArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: corner.clicked()
        }
        ToolTip.visible: cornerArea.containsMouse
        ToolTip.text: tip
    }

    Row {
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.right: parent.right
        anchors.rightMargin: 4
        CornerButton {
            objectName: "customer-display-settings"
            glyph: "settings"
            tip: view._tr("kitchen.settings", "Settings")
            onClicked: view.openSettingsRequested()
        }
        CornerButton {
            objectName: "customer-display-exit"
            glyph: "logout"
            tip: view._tr("customer.exitTooltip", "Exit customer screen")
            onClicked: exitDialog.open()
        }
    }

    Dialog {
        id: exitDialog
        objectName: "customer-display-exit-dialog"
        modal: true
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, view.width - 48)
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        contentItem: Column {
            spacing: 16
            Label {
                width: exitDialog.availableWidth
                text: view._tr("customer.exitTitle", "Exit customer screen?")
                font: appTheme.titleLargeFont
                wrapMode: Text.WordWrap
            }
            Label {
                width: exitDialog.availableWidth
                wrapMode: Text.WordWrap
                text: view._tr("customer.exitBody",
                               "This device goes back to the kitchen view. You can switch again in Settings > Display.")
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "customer-display-exit-stay"
                text: view._tr("customer.exitStay", "Stay")
                flat: true
                onClicked: exitDialog.close()
            }
            Button {
                objectName: "customer-display-exit-confirm"
                text: view._tr("customer.exitConfirm", "Kitchen view")
                highlighted: true
                onClicked: {
                    exitDialog.close();
                    if (view.visible) view.exitRequested();
                }
            }
        }
    }
}
