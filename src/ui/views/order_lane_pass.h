#pragma once
// One pass of a lane, without QObjects: from the lane's orders, their cut
// parts and the orders state's flashes and focus, the rows the lane shows
// (a row per card part, keyed "orderId#partIndex"), where each goes (column
// or tile), which part is focused and blinks, and the scrolls to ask for.
//
// A row's card (buildOrderCard's map) is made when first read: a part that
// no view shows costs no card. It is made from what the pass saw (the live
// order, the part, the pass's conditions and time, the lines flashing then),
// so reading it later gives the same map. A row whose part, order and card
// inputs are those of the previous pass's row under the same conditions
// takes the previous row's card.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "data/models/settings_enums.h"
#include "services/orders/orders_runtime_state.h"
#include "ui/widgets/order_card/order_lane_card_segment.h"

namespace kds {

// The conditions every card of a pass is built under.
struct OrderLaneCardConditions {
    KDSSettings settings = KDSSettings::defaults();
    QString languageCode;
    std::optional<std::string> summaryKey;
    std::string searchQuery;

    bool operator==(const OrderLaneCardConditions&) const = default;
};

// What a card is built from besides the order and the conditions.
struct OrderLaneCardInputs {
    OrderState state = OrderState::newOrder;
    OrderState headerState = OrderState::newOrder;
    // Per line of the part: its update highlight (empty when no line of the board flashes).
    std::vector<bool> flashingItems;

    bool operator==(const OrderLaneCardInputs&) const = default;
};

OrderLaneCardInputs orderLaneCardInputs(const Order& order, const OrderLaneCardSegment& segment,
                                        const KDSSettings& settings, const OrdersRuntimeState& runtime,
                                        const KdsDateTime& now);
// The same, with the order's states already worked out (once for all its parts).
OrderLaneCardInputs orderLaneCardInputs(const Order& order, const OrderLaneCardSegment& segment,
                                        const OrdersRuntimeState& runtime, OrderState state, OrderState headerState);

class OrderLaneRow {
public:
    QString segmentKey;
    QString orderId;
    int partIndex = 0;
    int column = 0;
    double tileX = 0;
    double tileY = 0;
    double segmentHeight = 0;
    double fixedHeight = -1;
    bool focused = false;
    QString flashKind;
    bool isFlashing = false;
    OrderLaneCardSegmentPtr segment;
    OrderLaneCardInputs cardInputs;

    // Builds the card on first use.
    const QVariantMap& card() const;
    bool cardBuilt() const { return _card.has_value(); }
    // Sets what the card is made from; a built card is dropped.
    void setCardSource(Order order, std::shared_ptr<const OrderLaneCardConditions> conditions, KdsDateTime now);
    // Takes the other row's card (built or not) as its own.
    void takeCardOf(const OrderLaneRow& other);
    const Order& order() const { return *_order; }
    const std::shared_ptr<const OrderLaneCardConditions>& conditions() const { return _conditions; }

private:
    std::optional<Order> _order;
    std::shared_ptr<const OrderLaneCardConditions> _conditions;
    KdsDateTime _builtAt;
    mutable std::optional<QVariantMap> _card;
};

struct OrderLanePassInputs {
    // The lane's orders now and at the previous pass.
    const std::vector<Order>& orders;
    const std::vector<Order>& previousOrders;
    const OrderLaneCardSegments& segments;
    std::optional<TileArrangement> arrangement;
    // The tiles' width (padding taken off).
    double tileAreaWidth = 0;
    // Expired flashes already dropped.
    const OrdersRuntimeState& runtime;
    std::shared_ptr<const OrderLaneCardConditions> conditions;
    // The previous pass's conditions were equal: unchanged rows keep their cards.
    bool sameConditions = false;
    const std::vector<OrderLaneRow>& previousRows;
    std::optional<std::string> highlightedOrderId;
    std::optional<std::string> lastFocusKey;
    std::int64_t lastAutoScrollSequence = -1;
    KdsDateTime now;
};

struct OrderLanePassResult {
    std::vector<OrderLaneRow> rows;
    // The tile plan's total height (0 in the column layout).
    double contentHeight = 0;
    // Scroll offsets: column x (272 a column) or the tile's top.
    std::optional<double> focusScroll;
    std::optional<std::string> focusKey;
    std::optional<double> autoScroll;
    std::int64_t handledAutoScrollSequence = -1;
};

inline constexpr double kOrderLaneCardWidth = 260;
inline constexpr double kOrderLaneColumnPitch = 272;

OrderLanePassResult runOrderLanePass(const OrderLanePassInputs& inputs);

} // namespace kds
