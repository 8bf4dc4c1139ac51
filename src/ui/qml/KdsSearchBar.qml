import QtQuick
import QtQuick.Controls.Material
import Kds.Board 1.0

// The search bar: previous and next match, and the field whose text is the
// board's item search. KdsSearchBarState says when the field must take the
// stored query and which buttons are enabled.
Rectangle {
    id: bar
    objectName: "search-bar"

    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _scope: typeof languageScope !== "undefined" ? languageScope : null

    implicitHeight: 60
    color: appTheme.dark ? "#1F2937" : appTheme.background

    function _tr(key, fallback) {
        return _scope ? _scope.strings.tr(key, fallback, {}) : fallback;
    }

    function _syncField() {
        if (searchState.shouldReplaceFieldText(field.text, field.activeFocus)) {
            field.text = searchState.query;
            field.cursorPosition = field.text.length;
        }
    }

    KdsSearchBarState {
        id: searchState
        ordersProvider: bar._ordersState
        onChanged: bar._syncField()
    }
    Component.onCompleted: _syncField()

    BarShadow {
        width: parent.width
        opacity: appTheme.dark ? 0.25 : 0.04
        offset: 3
        blur: 10
    }

    Rectangle {
        visible: !appTheme.dark
        width: parent.width
        height: 1
        color: appTheme.divider
    }

    component StepButton: Rectangle {
        id: step
        property string glyph
        signal clicked()
        readonly property bool enabled: searchState.canStep
        width: 44
        height: 44
        radius: 10
        color: enabled ? "#2563EB"
                       : Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.18)
        BoardDialogGlyph {
            anchors.centerIn: parent
            size: 22
            kind: step.glyph
            color: step.enabled ? "white"
                                : Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.5)
        }
        MouseArea {
            anchors.fill: parent
            enabled: step.enabled
            onClicked: step.clicked()
        }
    }

    Row {
        x: 16
        y: 8
        width: parent.width - 32
        height: parent.height - 16

        StepButton {
            objectName: "search-prev-button"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "arrow_left"
            onClicked: searchState.previous()
        }
        Item { width: 12; height: 1 }
        StepButton {
            objectName: "search-next-button"
            anchors.verticalCenter: parent.verticalCenter
            glyph: "arrow_right"
            onClicked: searchState.next()
        }
        Item { width: 16; height: 1 }

        TextField {
            id: field
            objectName: "search-field"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x
            height: 44
            placeholderText: bar._tr("kitchen.searchItems", "Search items")
            color: appTheme.text
            placeholderTextColor: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.5)
            leftPadding: 12
            rightPadding: 12 + clearButton.width
            topPadding: 10
            bottomPadding: 10
            font: appTheme.bodyMediumFont
            background: Rectangle {
                radius: 10
                color: appTheme.card
                border.width: field.activeFocus ? 1.4 : 1
                border.color: field.activeFocus ? appTheme.primary : appTheme.divider
            }
            onTextChanged: searchState.setFieldText(text)

            Item {
                id: clearButton
                objectName: "search-clear-button"
                readonly property bool enabled: searchState.canClear
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                opacity: enabled ? 1 : 0.38
                BoardDialogGlyph {
                    anchors.centerIn: parent
                    size: 20
                    kind: "close"
                    color: appTheme.onSurface
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: clearButton.enabled
                    onClicked: searchState.clear()
                }
            }
        }
    }
}
