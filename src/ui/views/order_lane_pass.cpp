#include "ui/views/order_lane_pass.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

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

} // namespace

OrderLaneCardInputs orderLaneCardInputs(const Order& order, const OrderLaneCardSegment& segment,
                                        const KDSSettings& settings, const OrdersRuntimeState& runtime,
                                        const KdsDateTime& now) {
    OrderLaneCardInputs inputs;
    inputs.state = orderCardState(order, settings, now);
    inputs.headerState = resolveOrderCardVisualState(order, settings, inputs.state, now);
    if (!runtime.itemFlashStates.empty()) {
        const auto& items = order.items();
        const std::size_t end = std::min(items.size(), segment.itemBegin + segment.itemCount);
        for (std::size_t i = segment.itemBegin; i < end; ++i) {
            inputs.flashingItems.push_back(
                runtime.itemFlashStates.count(OrdersRuntimeStateService::itemFlashKey(order.id(), items[i].id())) > 0);
        }
    }
    return inputs;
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

    std::unordered_map<std::string, const Order*> byId;
    byId.reserve(in.orders.size());
    for (const Order& order : in.orders) byId.emplace(order.id(), &order);
    std::unordered_map<std::string, QString> flashKinds;

    // Building a card costs more than comparing what it is built from: a
    // part whose segment, live order and inputs are unchanged keeps its card.
    std::unordered_map<std::string, const Order*> previousById;
    std::unordered_map<QString, const OrderLaneRow*> previousRows;
    if (in.sameConditions) {
        previousById.reserve(in.previousOrders.size());
        previousRows.reserve(in.previousRows.size());
        for (const Order& order : in.previousOrders) previousById.emplace(order.id(), &order);
        for (const OrderLaneRow& row : in.previousRows) previousRows.emplace(row.segmentKey, &row);
    }

    // Compared once per order, not once per part.
    std::unordered_map<std::string, bool> unchangedById;
    auto orderUnchanged = [&](const std::string& id, const Order& order) {
        auto known = unchangedById.find(id);
        if (known != unchangedById.end()) return known->second;
        const auto previousOrder = previousById.find(id);
        const bool unchanged = previousOrder != previousById.end() &&
                               (previousOrder->second->sharesFieldsWith(order) || *previousOrder->second == order);
        unchangedById.emplace(id, unchanged);
        return unchanged;
    };

    result.rows.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const OrderLaneCardSegment& segment = *segments[i];
        const Order& order = *byId.at(segment.orderId);
        auto kind = flashKinds.find(segment.orderId);
        if (kind == flashKinds.end()) {
            const auto flash = runtime.orderFlashStates.find(segment.orderId);
            const std::optional<SummaryFlashKind> flashKind =
                flash == runtime.orderFlashStates.end() ? std::nullopt : std::optional(flash->second.kind);
            kind = flashKinds.emplace(segment.orderId, flashKindName(flashKind)).first;
        }
        OrderLaneRow row;
        row.segmentKey = segmentKeyOf(segment.orderId, segment.partIndex);
        row.orderId = QString::fromStdString(segment.orderId);
        row.partIndex = segment.partIndex;
        row.segment = segments[i];
        row.cardInputs = orderLaneCardInputs(order, segment, in.conditions->settings, runtime, in.now);
        const auto previous = previousRows.find(row.segmentKey);
        if (previous != previousRows.end() && previous->second->segment == segments[i] &&
            previous->second->cardInputs == row.cardInputs && orderUnchanged(segment.orderId, order)) {
            row.takeCardOf(*previous->second);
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
        row.flashKind = kind->second;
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
