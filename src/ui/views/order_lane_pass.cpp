#include "ui/views/order_lane_pass.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "providers/order_list_model.h"
#include "services/orders/orders_runtime_state_service.h"
#include "ui/views/order_lane_column_planner.h"
#include "ui/views/order_lane_focus_planner.h"
#include "ui/widgets/order_card/order_card_body.h"
#include "ui/widgets/order_card/order_card_presenter.h"

namespace kds {

namespace {

QString segmentKeyOf(const std::string& orderId, int partIndex) {
    return QString::fromStdString(orderId) + QLatin1Char('#') + QString::number(partIndex);
}

// Finds orders by id in a list that is mostly asked in its own order: a
// cursor that steps along, a map (made at the first miss, keyed by views of
// the orders' own ids) for the rest.
class OrderFinder {
public:
    explicit OrderFinder(const std::vector<Order>& orders) : _orders(orders) {}

    const Order* find(std::string_view id) {
        if (_at < _orders.size() && _orders[_at].id() == id) return &_orders[_at];
        if (_at + 1 < _orders.size() && _orders[_at + 1].id() == id) return &_orders[++_at];
        if (_byId.empty()) {
            _byId.reserve(_orders.size());
            for (const Order& order : _orders) _byId.emplace(order.id(), &order);
        }
        const auto found = _byId.find(id);
        if (found == _byId.end()) return nullptr;
        _at = static_cast<std::size_t>(found->second - _orders.data());
        return found->second;
    }

private:
    const std::vector<Order>& _orders;
    std::size_t _at = 0;
    std::unordered_map<std::string_view, const Order*> _byId;
};

// How far past the cursor a previous row is looked for before the sorted
// index is made: more than the parts of a few orders.
constexpr std::size_t kPreviousLookAhead = 16;

} // namespace

OrderLaneCardInputs orderLaneCardInputs(const Order& order, const OrderLaneCardSegment& segment,
                                        const KDSSettings& settings, const OrdersRuntimeState& runtime,
                                        const KdsDateTime& now) {
    const OrderState state = orderCardState(order, settings, now);
    return orderLaneCardInputs(order, segment, runtime, state,
                               resolveOrderCardVisualState(order, settings, state, now));
}

namespace {

// An order's flashing lines (their ids, sorted).
using FlashingLines = std::vector<std::string_view>;

OrderLaneCardInputs cardInputsWith(const Order& order, const OrderLaneCardSegment& segment, bool anyLineFlashes,
                                   const FlashingLines& flashing, OrderState state, OrderState headerState) {
    OrderLaneCardInputs inputs;
    inputs.state = state;
    inputs.headerState = headerState;
    if (!anyLineFlashes) return inputs;
    const auto& items = order.items();
    const std::size_t end = std::min(items.size(), segment.itemBegin + segment.itemCount);
    for (std::size_t i = segment.itemBegin; i < end; ++i) {
        inputs.flashingItems.push_back(
            std::binary_search(flashing.begin(), flashing.end(), std::string_view(items[i].id())));
    }
    return inputs;
}

} // namespace

OrderLaneCardInputs orderLaneCardInputs(const Order& order, const OrderLaneCardSegment& segment,
                                        const OrdersRuntimeState& runtime, OrderState state, OrderState headerState) {
    const FlashingLines flashing = OrdersRuntimeStateService::flashingItemsOf(order.id(), runtime.itemFlashStates);
    return cardInputsWith(order, segment, !runtime.itemFlashStates.empty(), flashing, state, headerState);
}

// --- rows -------------------------------------------------------------------------

const QVariantMap& OrderLaneRow::card() const {
    if (_card) return *_card;
    if (!_order || !_conditions || !segment) {
        static const QVariantMap kNoCard;
        return kNoCard;
    }
    const OrderLaneCardConditions& conditions = *_conditions;
    OrderCardContext context{.settings = conditions.settings,
                             .appLanguage = conditions.languageCode.toStdString(),
                             .now = _builtAt,
                             .highlightedSummaryKey = conditions.summaryKey,
                             .searchQuery = conditions.searchQuery,
                             .isItemUpdateFlashing = {}};
    // The lines' highlights as the pass saw them.
    if (!cardInputs.flashingItems.empty()) {
        context.isItemUpdateFlashing = [this](const std::string&, const std::string& itemId) {
            const auto& items = _order->items();
            for (std::size_t i = 0; i < cardInputs.flashingItems.size(); ++i) {
                const std::size_t at = segment->itemBegin + i;
                if (at < items.size() && items[at].id() == itemId) return static_cast<bool>(cardInputs.flashingItems[i]);
            }
            return false;
        };
    }
    _card = buildOrderCard(*_order, *segment, context);
    return *_card;
}

void OrderLaneRow::setCardSource(Order order, std::shared_ptr<const OrderLaneCardConditions> conditions,
                                 KdsDateTime now) {
    _order = std::move(order);
    _conditions = std::move(conditions);
    _builtAt = now;
    _card.reset();
}

void OrderLaneRow::takeCardOf(const OrderLaneRow& other) {
    _order = other._order;
    _conditions = other._conditions;
    _builtAt = other._builtAt;
    _card = other._card;
}

// --- the pass -----------------------------------------------------------------------

OrderLanePassResult runOrderLanePass(const OrderLanePassInputs& in) {
    OrderLanePassResult result;
    const OrderLaneCardSegments& segments = in.segments;
    if (in.orders.empty()) return result;

    // Where each segment goes.
    std::vector<double> positions(segments.size(), 0);
    std::vector<int> columns(segments.size(), 0);
    std::vector<double> tops(segments.size(), 0);
    if (!in.arrangement) {
        const OrderLaneColumnPlan plan = OrderLaneColumnPlanner{}.plan(static_cast<int>(segments.size()));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            columns[i] = plan.columnOfSegment[i];
            positions[i] = columns[i];
        }
    } else {
        // _ticketPartHeights: a continuation joins the order before it.
        std::vector<std::vector<double>> partHeights;
        for (const auto& segment : segments) {
            if (!segment->isContinuation || partHeights.empty()) partHeights.emplace_back();
            partHeights.back().push_back(segment->height);
        }
        const OrderLaneTilePlan plan = OrderLaneColumnPlanner{}.tile(*in.arrangement, partHeights, in.tileAreaWidth);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            columns[i] = plan.columnOfTile[i];
            tops[i] = plan.tileTops[i];
            positions[i] = tops[i];
        }
        result.contentHeight = plan.totalHeight;
    }

    const OrdersRuntimeState& runtime = in.runtime;
    const OrderLaneFocusPlan focus = OrderLaneFocusPlanner{}.plan(
        segments, positions, in.highlightedOrderId, in.conditions->summaryKey, in.lastFocusKey,
        in.lastAutoScrollSequence, runtime.autoScrollOrderId, runtime.autoScrollSequence);

    // A lane's segments come order by order, in the order of the orders: the
    // order of a segment is found by walking both lists; the map is only a
    // fallback.
    OrderFinder orders(in.orders);
    auto orderOf = [&](const std::string& id) -> const Order& {
        const Order* order = orders.find(id);
        if (!order) throw std::out_of_range("a lane segment of an order not in the lane");
        return *order;
    };

    // Building a card costs more than comparing what it is built from: a
    // part whose segment, live order and inputs are unchanged keeps its card.
    // A part cut from the same segment keeps the previous row's key strings.
    // The previous rows mostly come in the same order: walked alongside, with
    // a sorted index for the rest (made at the first miss).
    std::size_t previousCursor = 0;
    const auto bySegment = [](const auto& a, const auto& b) {
        return std::less<const OrderLaneCardSegment*>()(a.first, b.first);
    };
    std::vector<std::pair<const OrderLaneCardSegment*, const OrderLaneRow*>> previousIndex;
    auto previousRowOf = [&](const OrderLaneCardSegment* segment) -> const OrderLaneRow* {
        // A bumped order's parts are passed over by a short look ahead.
        const std::size_t lookAheadEnd = std::min(in.previousRows.size(), previousCursor + kPreviousLookAhead);
        for (std::size_t at = previousCursor; at < lookAheadEnd; ++at) {
            if (in.previousRows[at].segment.get() == segment) {
                previousCursor = at + 1;
                return &in.previousRows[at];
            }
        }
        if (previousIndex.empty() && !in.previousRows.empty()) {
            previousIndex.reserve(in.previousRows.size());
            for (const OrderLaneRow& row : in.previousRows) {
                if (row.segment) previousIndex.emplace_back(row.segment.get(), &row);
            }
            std::sort(previousIndex.begin(), previousIndex.end(), bySegment);
        }
        const auto found = std::lower_bound(previousIndex.begin(), previousIndex.end(),
                                            std::pair<const OrderLaneCardSegment*, const OrderLaneRow*>(segment, nullptr),
                                            bySegment);
        if (found == previousIndex.end() || found->first != segment) return nullptr;
        previousCursor = static_cast<std::size_t>(found->second - in.previousRows.data()) + 1;
        return found->second;
    };
    // The last pass's orders mostly come in the same order too.
    OrderFinder previousOrders(in.previousOrders);

    // What belongs to the order, worked out once for all its parts.
    const Order* current = nullptr;
    // An order's flashing lines, looked up once for all its parts.
    FlashingLines currentFlashing;
    bool currentUnchanged = false;
    QString currentKind;
    OrderState currentState = OrderState::newOrder;
    OrderState currentHeaderState = OrderState::newOrder;

    result.rows.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const OrderLaneCardSegment& segment = *segments[i];
        const Order& order = orderOf(segment.orderId);
        if (&order != current) {
            current = &order;
            const auto flash = runtime.orderFlashStates.find(segment.orderId);
            const std::optional<SummaryFlashKind> flashKind =
                flash == runtime.orderFlashStates.end() ? std::nullopt : std::optional(flash->second.kind);
            currentKind = flashKindName(flashKind);
            if (!runtime.itemFlashStates.empty()) {
                currentFlashing = OrdersRuntimeStateService::flashingItemsOf(segment.orderId, runtime.itemFlashStates);
            }
            currentState = orderCardState(order, in.conditions->settings, in.now);
            currentHeaderState = resolveOrderCardVisualState(order, in.conditions->settings, currentState, in.now);
            const Order* previousOrder = in.sameConditions ? previousOrders.find(segment.orderId) : nullptr;
            currentUnchanged =
                previousOrder && (previousOrder->sharesFieldsWith(order) || *previousOrder == order);
        }
        const OrderLaneRow* before = previousRowOf(segments[i].get());
        OrderLaneRow row;
        if (before) {
            row.segmentKey = before->segmentKey;
            row.orderId = before->orderId;
        } else {
            row.segmentKey = segmentKeyOf(segment.orderId, segment.partIndex);
            row.orderId = QString::fromStdString(segment.orderId);
        }
        row.partIndex = segment.partIndex;
        row.segment = segments[i];
        row.cardInputs = cardInputsWith(order, segment, !runtime.itemFlashStates.empty(), currentFlashing,
                                        currentState, currentHeaderState);
        if (before && in.sameConditions && before->cardInputs == row.cardInputs && currentUnchanged) {
            row.takeCardOf(*before);
        } else {
            row.setCardSource(order, in.conditions, in.now);
        }
        row.column = columns[i];
        row.tileX = columns[i] * kOrderLaneColumnPitch;
        row.tileY = tops[i];
        row.segmentHeight = segment.height;
        // A printed ticket's tile is exactly as tall as its measured part; its body scrolls.
        row.fixedHeight = in.arrangement && orderCardBodyOf(order) != OrderCardBody::items ? segment.height : -1;
        row.focused = focus.focusSegmentIndex == static_cast<int>(i);
        row.flashKind = currentKind;
        // The focus border wins over the blink.
        row.isFlashing = !row.flashKind.isEmpty() && !row.focused;
        result.rows.push_back(std::move(row));
    }

    const double pitch = in.arrangement ? 1.0 : kOrderLaneColumnPitch;
    if (focus.focusTarget) {
        result.focusScroll = *focus.focusTarget * pitch;
        result.focusKey = focus.focusKey;
    }
    if (focus.autoScrollTarget) result.autoScroll = *focus.autoScrollTarget * pitch;
    result.handledAutoScrollSequence = focus.handledAutoScrollSequence;
    return result;
}

} // namespace kds
