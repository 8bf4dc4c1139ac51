/*
 * Builds the lines behind a summary delta event from order items, counting each at its outstanding
 * quantity. Changed lines go through buildSummaryDeltaPayload, which keeps them separate and in
 * order. For whole orders, summaryItemsFromOrders collects voided copies and hands them to
 * _mergeSummaryItems, which folds lines with the same _itemKey into one. Nothing is kept between
 * calls, and the caller's items stay as they were because the work is done on copies.
 */
#include "services/orders/order_summary_event_service.h"

#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/utils/text_normalize.h"
#include "services/orders/order_cancel_reconciliation_service.h"

namespace kds {
namespace {

// The limit is tested as max - b, since testing a + b would itself overflow. With b = 5 and a =
// max - 3, a is above max - 5 and the result is max.
std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

std::string_view textOf(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view();
}

// The prefixes keep the two sources apart: parent id 7 gives "combo:7" and parent name 7 gives
// "combo-name:7". A blank id counts as absent and falls through to the name.
std::string comboGroupKey(const OrderItem& item) {
    const std::string_view parentId = trimText(textOf(item.comboParentId()));
    if (!parentId.empty()) return "combo:" + std::string(parentId);
    const std::string_view parentName = trimText(textOf(item.comboParentName()));
    if (!parentName.empty()) return "combo-name:" + std::string(parentName);
    return "combo:none";
}

// Entries keep their list order, so the same modifiers in another order give a different key.
void appendModifierParts(std::string& out, const std::vector<Modifier>& list, bool withQuantity) {
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Modifier& m = list[k];
        if (k != 0) out += '|';
        out += toDisplayString(m.type());
        out += ':';
        if (withQuantity) {
            out += std::to_string(m.quantity());
            out += ':';
        }
        out += m.text();
        out += ':';
        out += textOf(m.textSecondary());
    }
}

} // namespace

std::optional<SummaryDeltaEvent> OrderSummaryEventService::buildSummaryDeltaPayload(
    SummaryFlashKind kind, const std::vector<OrderItem>& items) const {
    std::vector<OrderItem> flashed;
    flashed.reserve(items.size());
    for (const OrderItem& item : items) {
        if (item.effectiveRemainingQuantity() <= 0) continue;
        flashed.push_back(_flashItemFromRemaining(item));
    }
    if (flashed.empty()) return std::nullopt;
    return SummaryDeltaEvent{kind, std::move(flashed)};
}

std::vector<OrderItem> OrderSummaryEventService::summaryItemsFromOrders(const std::vector<Order>& orders) const {
    std::vector<OrderItem> outstanding;
    for (const Order& order : orders) {
        for (const OrderItem& item : order.items()) {
            const std::int64_t left = item.effectiveRemainingQuantity();
            if (left <= 0) continue;
            outstanding.push_back(OrderCancelReconciliationService::voidedLine(item, left));
        }
    }
    return _mergeSummaryItems(std::move(outstanding));
}

OrderItem OrderSummaryEventService::_flashItemFromRemaining(const OrderItem& item) {
    const std::int64_t left = item.effectiveRemainingQuantity();
    return item.copyWith([left](OrderItem::Fields& f) {
        f.quantity = left;
        f.remainingQuantity = left;
        f.isCompleted = false;
    });
}

std::vector<OrderItem> OrderSummaryEventService::_mergeSummaryItems(std::vector<OrderItem> items) {
    std::vector<OrderItem> merged;
    merged.reserve(items.size());
    // Only the first line of each key is indexed, so a hit is the first match.
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (OrderItem& item : items) {
        std::string key = _itemKey(item);
        const auto found = indexByKey.find(key);
        if (found == indexByKey.end()) {
            // merged.size() is the index the line is about to take, so it has to be read before
            // the push_back.
            indexByKey.emplace(std::move(key), merged.size());
            merged.push_back(std::move(item));
            continue;
        }
        OrderItem& line = merged[found->second];
        const std::int64_t sum = addSaturated(line.quantity(), item.quantity());
        line = line.copyWith([sum](OrderItem::Fields& f) {
            f.quantity = sum;
            f.remainingQuantity = sum;
            f.isCompleted = false;
        });
    }
    return merged;
}

std::string OrderSummaryEventService::_itemKey(const OrderItem& item) {
    std::string key = comboGroupKey(item);
    key += '|';
    // With an id, the name, modifiers, notes and takeout play no part in the key, but the combo
    // group still does: one id under two combo parents stays two lines.
    if (!item.id().empty()) {
        key += item.id();
        return key;
    }
    key += item.name();
    key += '|';
    appendModifierParts(key, item.modifiers(), true);
    key += '|';
    appendModifierParts(key, item.notes(), false);
    if (item.isTakeout()) key += "|takeout:true";
    return key;
}

} // namespace kds
