import QtQuick

// The order board: the faint empty board when no active order passes the
// filter, else one lane (classic columns or tiles) or, in the split mode,
// DINE-IN above OTHER. The single lane is made anew whenever the display mode
// or the tile arrangement changes, so a switch starts with a fresh lane: new
// measurements, the scroll position at the start, no focus or auto-scroll
// memory. The board changes no order; a card's header tap goes out as
// headerTapped.
Item {
    id: board

    // The header's area and the tap's point, in scene coordinates.
    signal headerTapped(string orderId, rect area, point at)

    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _settings: typeof settingsProvider !== "undefined" && settingsProvider
                                     ? settingsProvider.settings : ({})
    readonly property var _scope: typeof languageScope !== "undefined" ? languageScope : null

    readonly property string displayMode: _settings.displayMode || "classic"
    readonly property string tileArrangement: _settings.tileArrangement || "in_rows"
    readonly property string laneSplitRatio: _settings.laneSplitRatio || "even"
    readonly property string stationName: _settings.stationName || ""
    readonly property bool hasOrders: !!(_ordersState && _ordersState.ordersModel && _ordersState.ordersModel.count > 0)
    // Upper (dine-in) lane's share of ten.
    readonly property int upperWeight: laneSplitRatio === "dine_in_large" ? 6 : laneSplitRatio === "other_large" ? 4 : 5

    // What the board shows; a new key makes the content anew.
    readonly property string _contentKey: !hasOrders ? "empty"
                                          : displayMode === "split" ? "split"
                                          : displayMode === "tiled" ? "tiled|" + tileArrangement
                                          : "classic"

    // The key the content was made for; replaced only when it really changes.
    property var _shownKeys: []
    on_ContentKeyChanged: if (_shownKeys[0] !== _contentKey) _shownKeys = [_contentKey]
    Component.onCompleted: _shownKeys = [_contentKey]

    function _tr(key, fallback) {
        return _scope ? _scope.strings.tr(key, fallback, {}) : fallback;
    }

    Repeater {
        model: board._shownKeys
        delegate: Loader {
            required property string modelData
            width: board.width
            height: board.height
            sourceComponent: modelData === "empty" ? emptyState
                             : modelData === "split" ? splitLanes
                             : singleLane
        }
    }

    Component {
        id: emptyState
        OrderBoardEmptyState {
            stationName: board.stationName
        }
    }

    Component {
        id: singleLane
        OrderLane {
            objectName: "order-lane"
            tileArrangement: board.displayMode === "tiled" ? board.tileArrangement : ""
            onHeaderTapped: (orderId, area, at) => board.headerTapped(orderId, area, at)
        }
    }

    Component {
        id: splitLanes
        Item {
            readonly property real shared: Math.max(0, height - 1)
            OrderLane {
                id: upperLane
                objectName: "order-lane-dine-in"
                width: parent.width
                height: Math.round(parent.shared * board.upperWeight / 10)
                title: board._tr("kitchen.dineInCaps", "DINE-IN")
                laneFilter: "dineIn"
                onHeaderTapped: (orderId, area, at) => board.headerTapped(orderId, area, at)
            }
            Rectangle {
                objectName: "order-lane-divider"
                y: upperLane.height
                width: parent.width
                height: 1
                color: appTheme.divider
            }
            OrderLane {
                objectName: "order-lane-other"
                y: upperLane.height + 1
                width: parent.width
                height: parent.height - y
                title: board._tr("kitchen.otherCaps", "OTHER")
                laneFilter: "other"
                onHeaderTapped: (orderId, area, at) => board.headerTapped(orderId, area, at)
            }
        }
    }
}
