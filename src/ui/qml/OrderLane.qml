import QtQuick
import QtQuick.Controls.Material
import Kds.Board 1.0

// One lane of the board: an optional title and the order cards, as a row of
// columns or as a grid of tiles. The lane's state (measured parts, scroll
// memory, blink) lives in its model; a new lane starts with a fresh one.
// Scrolls asked for by the model run after the frame in which they were
// decided, animated over 300 ms, and wait while the list is not there yet.
Item {
    id: lane

    // "" in the classic and tiled modes.
    property string title: ""
    // "all", "dineIn" or "other".
    property string laneFilter: "all"
    // "" for the column layout, else the stored arrangement name.
    property string tileArrangement: ""

    // The header's area and the tap's point, in scene coordinates.
    signal headerTapped(string orderId, rect area, point at)

    readonly property bool tiled: tileArrangement !== ""
    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _settingsState: typeof settingsProvider !== "undefined" ? settingsProvider : null
    readonly property var _scope: typeof languageScope !== "undefined" ? languageScope : null

    // The offset waiting for the next frame; NaN when none.
    property real _pendingScroll: NaN

    function _tr(key, fallback, params) {
        if (_scope) return _scope.strings.tr(key, fallback, params || {});
        let text = fallback;
        for (const name in params) text = text.replace("{" + name + "}", params[name]);
        return text;
    }

    // The later request of a pass wins: the auto-scroll comes after the focus.
    function _requestScroll(offset) {
        _pendingScroll = offset;
        const window = lane.Window.window;
        if (window) window.update();
    }

    function _runPendingScroll() {
        if (isNaN(_pendingScroll)) return;
        const view = viewLoader.item;
        if (!view || !view.visible || view.width <= 0) {
            // Not attached yet: ask again after the next frame.
            const window = lane.Window.window;
            if (window) window.update();
            return;
        }
        const offset = _pendingScroll;
        _pendingScroll = NaN;
        let property;
        let target;
        if (tiled) {
            property = "contentY";
            const max = Math.max(0, view.contentHeight - view.height);
            target = Math.max(0, Math.min(offset, max));
        } else {
            property = "contentX";
            // Column c's left edge at the list's left padding.
            const min = view.originX - view.leftMargin;
            const max = Math.max(min, view.originX + view.contentWidth + view.rightMargin - view.width);
            target = Math.max(min, Math.min(view.originX - view.leftMargin + offset, max));
        }
        scrollAnimation.stop();
        scrollAnimation.target = view;
        scrollAnimation.property = property;
        scrollAnimation.to = target;
        scrollAnimation.start();
    }

    OrderLaneModel {
        id: laneModel
        objectName: "order-lane-model"
        ordersProvider: lane._ordersState
        settingsProvider: lane._settingsState
        laneFilter: lane.laneFilter
        tileArrangement: lane.tileArrangement
        areaWidth: cardsArea.width
        areaHeight: cardsArea.height
        languageCode: lane._scope ? lane._scope.languageCode : "en"
        onFocusScrollRequested: (offset) => lane._requestScroll(offset)
        onAutoScrollRequested: (offset) => lane._requestScroll(offset)
    }

    Connections {
        target: lane.Window.window
        enabled: !isNaN(lane._pendingScroll)
        function onFrameSwapped() { lane._runPendingScroll() }
    }

    NumberAnimation {
        id: scrollAnimation
        duration: 300
        // Ease-out: cubic (0, 0, 0.58, 1).
        easing.type: Easing.Bezier
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    Text {
        id: titleRow
        visible: lane.title !== "" && !laneModel.isEmpty
        x: 12
        y: 8
        width: lane.width - 24
        text: lane.title
        font: appTheme.styleFont("titleSmall", 700, 1.0)
        color: appTheme.onSurface
        elide: Text.ElideRight
    }

    // The cards area keeps its size whether or not the title shows, so that
    // an empty lane gaining an order measures at the height it will draw at.
    Item {
        id: cardsArea
        objectName: "order-lane-cards"
        y: lane.title !== "" ? titleRow.implicitHeight + 16 : 0
        width: lane.width
        height: Math.max(0, lane.height - y)
        visible: !laneModel.isEmpty

        Loader {
            id: viewLoader
            anchors.fill: parent
            sourceComponent: lane.tiled ? tileGrid : columnList
        }
    }

    Text {
        id: emptyLane
        objectName: "order-lane-empty"
        visible: laneModel.isEmpty
        anchors.centerIn: parent
        width: Math.max(0, lane.width - 24)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: lane.title === "" ? lane._tr("kitchen.noActiveOrders", "No Active Orders")
                                : lane._tr("kitchen.noTypeOrders", "No {type} Orders", { type: lane.title })
        font: appTheme.bodyMediumFont
        color: appTheme.onSurface
        opacity: 0.6
    }

    Component {
        id: columnList
        KdsListView {
            id: list
            objectName: "order-lane-list"
            orientation: ListView.Horizontal
            leftMargin: 12
            rightMargin: 12
            spacing: 12
            model: laneModel
            // A part that leaves the view is kept for the next one to enter:
            // when the oldest order goes, every message brings a new part in.
            reuseItems: true
            delegate: Item {
                id: partSlot
                width: 260
                height: list.height
                ListView.onPooled: laneCard.pooled()
                ListView.onReused: laneCard.reused()
                OrderLaneCard {
                    id: laneCard
                    y: 8
                    anchors.horizontalCenter: parent.horizontalCenter
                    card: model.card
                    focused: model.focused
                    flashKind: model.flashKind
                    isFlashing: model.isFlashing
                    // A part kept beside the view (the list's cache) does not
                    // follow the blink: its flips would draw frames that show
                    // nothing. Scrolled in, it takes the current phase. A part
                    // that does not flash is not asked again at each flip.
                    laneBlinkPhase: !!model.isFlashing && laneModel.blinkPhase
                                    && partSlot.x + partSlot.width > list.contentX
                                    && partSlot.x < list.contentX + list.width
                    // A printed ticket never grows past the lane: its body scrolls inside.
                    fixedHeight: bodyKind !== "items" && implicitHeight > laneModel.maxHeight ? laneModel.maxHeight : -1
                    onHeaderTapped: (area, at) => lane.headerTapped(model.orderId, area, at)
                }
            }
        }
    }

    Component {
        id: tileGrid
        KdsFlickable {
            id: grid
            objectName: "order-lane-list"
            contentWidth: width
            contentHeight: laneModel.contentHeight + 16
            // Cards further than this from the viewport are not made.
            readonly property real reach: height

            Item {
                id: box
                x: 12
                y: 8
                width: grid.width - 24
                height: laneModel.contentHeight

                Repeater {
                    model: laneModel
                    delegate: Loader {
                        x: model.tileX
                        y: model.tileY
                        width: 260
                        active: model.tileY + model.segmentHeight >= grid.contentY - 8 - grid.reach
                                && model.tileY <= grid.contentY + grid.height + grid.reach
                        sourceComponent: OrderLaneCard {
                            card: model.card
                            focused: model.focused
                            flashKind: model.flashKind
                            isFlashing: model.isFlashing
                            // Made within reach of the view but blinking only inside it.
                            laneBlinkPhase: !!model.isFlashing && laneModel.blinkPhase
                                            && box.y + model.tileY + height > grid.contentY
                                            && box.y + model.tileY < grid.contentY + grid.height
                            fixedHeight: model.fixedHeight
                            onHeaderTapped: (area, at) => lane.headerTapped(model.orderId, area, at)
                        }
                    }
                }
            }
        }
    }
}
