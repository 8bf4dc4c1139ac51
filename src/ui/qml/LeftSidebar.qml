import QtQuick
import Kds.Screens 1.0

// The left rail: the open-orders tile and the FILTER, RECALL, summary and
// search buttons in a list that scrolls when the window is too short, and
// SETTINGS pinned to the bottom. It keeps no state: the counts and sizes come
// from its state object, the bar flags from the main screen, and every button
// only raises its signal.
Rectangle {
    id: rail
    objectName: "left-sidebar"

    property bool showSummary: true
    property bool showSearch: false

    signal recall()
    signal filter()
    signal toggleSummary()
    signal toggleSearch()
    signal settings()

    readonly property var _scope: typeof languageScope !== "undefined" ? languageScope : null
    // Read here: inside the state object the names would be its own properties.
    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _settingsState: typeof settingsProvider !== "undefined" ? settingsProvider : null
    readonly property real size: railState.buttonSize

    function tr(key, fallback) {
        return _scope ? _scope.strings.tr(key, fallback, {}) : fallback;
    }
    function labelSize(label) {
        return railState.labelFontSize(label, 0.14 * rail.size);
    }

    LeftSidebarState {
        id: railState
        objectName: "left-sidebar-state"
        ordersProvider: rail._ordersState
        settingsProvider: rail._settingsState
        windowWidth: rail.Window.width
        windowHeight: rail.Window.height
    }

    width: railState.railWidth
    color: appTheme.surface

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: appTheme.divider
    }

    KdsFlickable {
        id: list
        objectName: "rail-list"
        width: parent.width - 1
        height: Math.max(0, parent.height - rail.size - 16)
        contentWidth: width
        contentHeight: column.implicitHeight

        Column {
            id: column
            width: list.width

            Item { width: 1; height: 12 }
            OpenStatusTile {
                objectName: "sidebar-open-tile"
                anchors.horizontalCenter: parent.horizontalCenter
                size: rail.size
                openCount: railState.openCount
                averageItemTimeText: railState.averageItemTimeText
                openLabel: rail.tr("kitchen.sidebarOpen", "OPEN")
                averageLabel: rail.tr("kitchen.sidebarAvgItem", "AVG. ITEM")
                openLabelPixelSize: rail.labelSize(openLabel)
                averageLabelPixelSize: rail.labelSize(averageLabel)
            }
            Item { width: 1; height: 12 }
            RailButton {
                objectName: "rail-button-filter"
                anchors.horizontalCenter: parent.horizontalCenter
                size: rail.size
                label: rail.tr("kitchen.railFilter", "FILTER")
                labelPixelSize: rail.labelSize(label)
                glyph: "filter"
                accent: "#7C4DFF"
                onClicked: rail.filter()
            }
            Item { width: 1; height: 16 }
            RailButton {
                objectName: "rail-button-recall"
                anchors.horizontalCenter: parent.horizontalCenter
                size: rail.size
                label: rail.tr("kitchen.railRecall", "RECALL")
                labelPixelSize: rail.labelSize(label)
                glyph: "history"
                accent: "#F59E0B"
                onClicked: rail.recall()
            }
            Item { width: 1; height: 16 }
            RailButton {
                objectName: "rail-button-summary"
                anchors.horizontalCenter: parent.horizontalCenter
                size: rail.size
                label: rail.showSummary ? rail.tr("kitchen.railHideSummary", "HIDE\nSUMMARY")
                                        : rail.tr("kitchen.railShowSummary", "SHOW\nSUMMARY")
                labelPixelSize: rail.labelSize(label)
                glyph: "view_list"
                accent: "#2563EB"
                onClicked: rail.toggleSummary()
            }
            Item { width: 1; height: 16 }
            RailButton {
                objectName: "rail-button-search"
                anchors.horizontalCenter: parent.horizontalCenter
                size: rail.size
                label: rail.showSearch ? rail.tr("kitchen.railHideSearch", "HIDE\nSEARCH")
                                       : rail.tr("kitchen.railShowSearch", "SHOW\nSEARCH")
                labelPixelSize: rail.labelSize(label)
                glyph: "search"
                accent: "#E11D48"
                onClicked: rail.toggleSearch()
            }
            Item { width: 1; height: 16 }
        }
    }

    RailButton {
        objectName: "rail-button-settings"
        anchors.horizontalCenter: list.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        size: rail.size
        label: rail.tr("kitchen.railSettings", "SETTINGS")
        labelPixelSize: rail.labelSize(label)
        glyph: "settings"
        accent: appTheme.dark ? "white" : "#607D8B"
        onClicked: rail.settings()
    }
}
