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
        // The style's tip is see-through; this one has its own opaque surface.
        ToolTip {
            objectName: corner.objectName.length > 0 ? corner.objectName + "-tip" : ""
            visible: cornerArea.containsMouse
            text: corner.tip
            background: Rectangle {
                radius: 4
                color: appTheme.dialogBackground
                border.width: 1
                border.color: appTheme.border
            }
            contentItem: Text {
                text: corner.tip
                font: appTheme.bodySmallFont
                color: appTheme.dialogText
            }
        }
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

    // A question over the board, dimmed behind by the program's own backdrop
    // and drawn on its own opaque surface (the style's dialog surface and
    // backdrop are a shadow layer the software renderer leaves out and a
    // brightening veil). "Kitchen view" is the filled, main action.
    Popup {
        id: exitDialog
        objectName: "customer-display-exit-dialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, view.width - 48)
        modal: true
        T.Overlay.modal: KdsDialogBackdrop {}
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 24

        background: Rectangle {
            radius: 12
            color: appTheme.dialogBackground
        }

        contentItem: Column {
            spacing: 16
            Text {
                width: exitDialog.availableWidth
                text: view._tr("customer.exitTitle", "Exit customer screen?")
                font: appTheme.titleLargeFont
                color: appTheme.dialogText
                wrapMode: Text.WordWrap
            }
            Text {
                width: exitDialog.availableWidth
                wrapMode: Text.WordWrap
                text: view._tr("customer.exitBody",
                               "This device goes back to the kitchen view. You can switch again in Settings > Display.")
                font: appTheme.bodyMediumFont
                color: appTheme.dialogText
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                DialogAction {
                    objectName: "customer-display-exit-stay"
                    text: view._tr("customer.exitStay", "Stay")
                    onClicked: exitDialog.close()
                }
                DialogAction {
                    objectName: "customer-display-exit-confirm"
                    text: view._tr("customer.exitConfirm", "Kitchen view")
                    filled: true
                    onClicked: {
                        exitDialog.close();
                        if (view.visible) view.exitRequested();
                    }
                }
            }
        }
    }

    // A dialog button drawn with plain shapes: a text button in the
    // program's text-button colour, or filled like the raised buttons.
    component DialogAction: T.Button {
        id: action
        property bool filled: false
        readonly property color fill: appTheme.raisedButtonBackground
        implicitWidth: Math.max(64, actionText.implicitWidth + 32)
        implicitHeight: 40
        background: Rectangle {
            radius: 8
            color: action.filled ? (action.down ? Qt.darker(action.fill, 1.15) : action.fill)
                                 : Qt.rgba(action.fill.r, action.fill.g, action.fill.b, action.down ? 0.12 : 0)
        }
        contentItem: Text {
            id: actionText
            text: action.text
            font: appTheme.styleFont("labelLarge", 700)
            color: action.filled ? appTheme.raisedButtonText : appTheme.textButtonText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
