/*
 * Takes units off the active orders of one POS order, or sets new line quantities, and collects
 * what was lost as voided lines. Both passes read all their entries first, then work entry by
 * entry on a Pass, which swaps changed orders into a list of pointers, so that a later entry sees
 * what an earlier one left. The result holds just the changes, and ordersAfter lays them over the
 * list the pass ran on. buildCancelOrder makes a ticket from given lines and the header of a base
 * order, and the merge methods fold lines of the same key together.
 */
#include "services/orders/order_cancel_reconciliation_service.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "core/errors.h"
#include "services/orders/order_cleanup_service.h"
#include "services/orders/order_service.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

const std::string& posOrderIdOf(const Order& order) { return order.posOrderId() ? *order.posOrderId() : order.id(); }

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A line with `quantity` and its remaining amount shifted by `delta`, clamped.
OrderItem withQuantity(const OrderItem& line, std::int64_t quantity, std::int64_t remainingDelta) {
    // The clamp keeps the remaining amount within 0 and the new quantity: a line of 5 with 2
    // remaining that loses 4 becomes 1 with 0 remaining (2 - 4 is below 0) and so counts as
    // completed. A quantity below 0 makes clampQuantity throw.
    const std::int64_t remaining = clampQuantity(line.effectiveRemainingQuantity() + remainingDelta, quantity);
    return line.copyWith([&](OrderItem::Fields& f) {
        f.quantity = quantity;
        f.remainingQuantity = remaining;
        f.isCompleted = remaining == 0;
    });
}

// The working state of a removal or modification pass: the list as pointers
// into the given list or into `storage` (changed forms), so that a pass copies
// only the orders it changes.
struct Pass {
    // Stores addresses of the given orders, so the list must outlive the pass and stay unchanged
    // meanwhile.
    explicit Pass(const std::vector<Order>& active) {
        orders.reserve(active.size());
        for (const Order& order : active) orders.push_back(&order);
    }

    std::vector<const Order*> orders;
    // A deque because adding at its end leaves earlier elements where they are; a vector could
    // move them when it grows and leave the pointers in `orders` dangling.
    std::deque<Order> storage;
    std::vector<Order> updated;
    std::vector<std::string> removed;
    std::vector<OrderItem> voided;

    // Puts the order of slot `index` with `lines` there, or takes it out when no line is left.
    void install(std::size_t index, std::vector<OrderItem> lines) {
        // The copy is made from the slot's current form, so changes by earlier entries are carried
        // on.
        const Order& changed =
            storage.emplace_back(orders[index]->copyWith([&](Order::Fields& f) { f.items = std::move(lines); }));
        const std::string& id = changed.id();
        auto known = std::find_if(updated.begin(), updated.end(), [&](const Order& o) { return o.id() == id; });
        if (changed.items().empty()) {
            // An order changed by an earlier entry and emptied by this one is reported as removed,
            // no longer as updated.
            if (known != updated.end()) updated.erase(known);
            if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
            // The later orders move down one slot, so a caller that goes on walking must look at
            // the same index again.
            orders.erase(orders.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            if (known != updated.end()) {
                *known = changed;
            } else {
                updated.push_back(changed);
            }
            orders[index] = &changed;
        }
    }
};

std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        // Tested before the signed case, which also accepts unsigned values: a number above the
        // signed maximum would otherwise turn negative.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2.0 passes as 2, while 2.5 gives none. The bound lies just under the 64-bit signed
        // limit, about 9.223e18, so the cast cannot overflow.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

} // namespace

// Keeps the order of `active`. Updated orders are found by id, so an order that is not in `active`
// is not added.
std::vector<Order> OrderCancelReconciliationResult::ordersAfter(const std::vector<Order>& active) const {
    std::vector<Order> out;
    out.reserve(active.size());
    for (const Order& order : active) {
        if (std::find(removedOrderIds.begin(), removedOrderIds.end(), order.id()) != removedOrderIds.end()) continue;
        const auto changed =
            std::find_if(updatedOrders.begin(), updatedOrders.end(), [&](const Order& o) { return o.id() == order.id(); });
        out.push_back(changed == updatedOrders.end() ? order : *changed);
    }
    return out;
}

std::pair<std::string, std::optional<std::int64_t>> OrderCancelReconciliationService::readEntry(const Json& entry) {
    std::string id;
    std::optional<std::int64_t> quantity;
    // A null value counts as absent, here and for the quantity. An entry that is not a JSON object
    // finds neither field and gives an empty id and no quantity.
    if (const auto found = entry.find("id"); found != entry.end() && !found->is_null()) {
        if (!found->is_string()) throw FormatError("Invalid order update: an item \"id\" must be a text");
        id = found->get<std::string>();
    }
    if (const auto found = entry.find("quantity"); found != entry.end() && !found->is_null()) {
        quantity = wholeNumber(*found);
        if (!quantity) throw FormatError("Invalid order update: an item \"quantity\" must be a whole number");
    }
    return {std::move(id), quantity};
}

bool OrderCancelReconciliationService::matchesPosOrderId(const Order& order, const std::string& posOrderId) {
    return posOrderIdOf(order) == posOrderId;
}

// Repeats until neither suffix is left at the end, so "42~voided~canceled" becomes "42". A suffix
// in the middle of the text stays.
std::string OrderCancelReconciliationService::_stripCancelStateSuffixes(std::string text) {
    for (;;) {
        if (endsWith(text, "~canceled")) {
            text.resize(text.size() - 9);
        } else if (endsWith(text, "~voided")) {
            text.resize(text.size() - 7);
        } else {
            return text;
        }
    }
}

std::string OrderCancelReconciliationService::_buildCancelOrderId(const std::string& base) { return base + "~voided"; }

Order OrderCancelReconciliationService::buildCancelOrder(const KdsDateTime& now, std::vector<OrderItem> lines,
                                                         const Order& base) const {
    const std::string posId = _stripCancelStateSuffixes(posOrderIdOf(base));
    // Stripping first keeps the suffix from piling up: a base "42~voided" gives "42~voided" again.
    // An add-on uses its own id, so its cancel ticket does not share an id with that of the main
    // order, while posOrderId still names the common POS order.
    const std::string id = _buildCancelOrderId(base.isAddOn() ? _stripCancelStateSuffixes(base.id()) : posId);
    return Order(Order::Fields{
        .id = id,
        .posOrderId = posId,
        .orderNumber = base.orderNumber(),
        .type = base.type(),
        .items = std::move(lines),
        .createdAt = now,
        .isAddOn = base.isAddOn(),
        .addOnSequence = base.addOnSequence(),
        .parentOrderId = base.parentOrderId(),
        .tableNumber = base.tableNumber(),
        .customerName = base.customerName(),
        .serverName = base.serverName(),
        .guestCount = base.guestCount(),
        .isPriority = base.isPriority(),
        .isRush = base.isRush(),
        .cancelState = CancelState::voided,
        .notes = base.notes(),
        .isReprint = false,
        .sourceDeviceId = base.sourceDeviceId(),
    });
}

// All voided units count as outstanding, even if the line was finished, so the completion marks
// are cleared along with the flag.
OrderItem OrderCancelReconciliationService::voidedLine(const OrderItem& line, std::int64_t amount) {
    return line.copyWith([&](OrderItem::Fields& f) {
        f.quantity = amount;
        f.remainingQuantity = amount;
        f.isVoided = true;
        f.isCompleted = false;
        f.completedBy.reset();
        f.completedAt.reset();
    });
}

std::string OrderCancelReconciliationService::_itemKey(const OrderItem& item) {
    // The intake's key without its sync line form.
    if (!item.syncLineId()) return OrderService::_itemKey(item);
    // The sync line id is cleared on a copy, made just for lines that have one; the given line
    // keeps its id.
    return OrderService::_itemKey(item.copyWith([](OrderItem::Fields& f) { f.syncLineId.reset(); }));
}

std::vector<OrderItem> OrderCancelReconciliationService::mergeItems(const std::vector<OrderItem>& existing,
                                                                    const std::vector<OrderItem>& incoming) const {
    std::vector<OrderItem> merged = existing;
    // Runs parallel to `merged`: the position of a key is the position of its line, so both must
    // grow together.
    std::vector<std::string> keys;
    keys.reserve(existing.size() + incoming.size());
    for (const auto& line : merged) keys.push_back(_itemKey(line));
    for (const OrderItem& in : incoming) {
        const std::string key = _itemKey(in);
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            // A shift of 0 leaves the quantity alone but still clamps the remaining amount and
            // sets the completed flag to match.
            merged.push_back(withQuantity(in, in.quantity(), 0));
            keys.push_back(key);
            continue;
        }
        OrderItem& line = merged[static_cast<std::size_t>(found - keys.begin())];
        const std::int64_t quantity = line.quantity() + in.quantity();
        // The line already there keeps its other fields. All incoming units are added as
        // outstanding, whatever the incoming line had remaining: 3 with 1 remaining plus 2 gives 5
        // with 3 remaining.
        line = withQuantity(line, quantity, in.quantity());
    }
    return merged;
}

std::vector<OrderItem> OrderCancelReconciliationService::mergedVoidedItemsFromOrders(
    const std::vector<Order>& orders) const {
    std::vector<OrderItem> lines;
    for (const Order& order : orders) {
        for (const OrderItem& line : order.items()) {
            if (line.quantity() != 0) lines.push_back(voidedLine(line, line.quantity()));
        }
    }
    if (lines.empty()) return lines;
    // The lines go in as incoming because mergeItems does not fold lines of `existing` with one
    // another. Voided lines of 2 and 1 with the same key come out as one line of 3.
    return mergeItems({}, lines);
}

std::optional<Order> OrderCancelReconciliationService::_referenceOrderForPosId(const std::vector<Order>& orders,
                                                                                const std::string& posOrderId) {
    for (const Order& order : orders) {
        if (matchesPosOrderId(order, posOrderId) && order.cancelState() == CancelState::none) return order;
    }
    return std::nullopt;
}

OrderCancelReconciliationResult OrderCancelReconciliationService::applyRemovedItems(
    const std::vector<Order>& completed, const std::vector<Json>& entries, const std::vector<Order>& active,
    const std::string& posOrderId) const {
    std::vector<std::pair<std::string, std::int64_t>> wanted;
    for (const Json& entry : entries) {
        auto [id, quantity] = readEntry(entry);
        wanted.emplace_back(std::move(id), quantity.value_or(1));
    }

    Pass pass(active);
    // Copied before the pass changes anything, so the reference shows the order with its original
    // lines.
    std::optional<Order> reference = _referenceOrderForPosId(active, posOrderId);
    const bool anyActive = std::any_of(active.begin(), active.end(), [&](const Order& o) {
        return matchesPosOrderId(o, posOrderId) && o.cancelState() == CancelState::none;
    });
    std::vector<const Order*> fallback;
    // Completed orders serve just when no active order matched at the start. Orders emptied during
    // the pass do not open this fallback: if the active ones hold 1 unit and 3 are asked for, 1 is
    // voided and the other 2 lapse.
    if (!anyActive) {
        for (const Order& order : completed) {
            if (matchesPosOrderId(order, posOrderId)) fallback.push_back(&order);
        }
    }
    if (!reference && !fallback.empty()) reference = *fallback.front();

    for (const auto& [id, quantity] : wanted) {
        if (id.empty() || quantity <= 0) continue;
        // Units still to take, spread over the orders in list order. With 5 due, an order holding
        // 2 loses its line, the next one holding 4 keeps 1, and voided lines of 2 and 3 result.
        std::int64_t due = quantity;
        for (std::size_t index = 0; index < pass.orders.size() && due > 0;) {
            const Order& order = *pass.orders[index];
            if (!matchesPosOrderId(order, posOrderId) || order.cancelState() != CancelState::none) {
                ++index;
                continue;
            }
            const auto& items = order.items();
            const auto line = std::find_if(items.begin(), items.end(), [&](const OrderItem& i) { return i.id() == id; });
            // A line without units is passed over, since taking 0 from it would record an empty
            // voided line.
            if (line == items.end() || std::min(due, line->quantity()) <= 0) {
                ++index;
                continue;
            }
            const std::int64_t taken = std::min(due, line->quantity());
            const OrderItem before = *line;
            std::vector<OrderItem> lines = items;
            const auto at = lines.begin() + (line - items.begin());
            const std::int64_t left = before.quantity() - taken;
            // Outstanding units go first: 5 with 3 remaining less 2 gives 3 with 1 remaining, so
            // the 2 finished units stay finished.
            if (left != 0) {
                *at = withQuantity(before, left, -taken);
            } else {
                lines.erase(at);
            }
            const std::size_t sizeBefore = pass.orders.size();
            pass.install(index, std::move(lines));
            // An emptied order left the list: the next one moved into its slot.
            if (pass.orders.size() == sizeBefore) ++index;
            pass.voided.push_back(voidedLine(before, taken));
            due -= taken;
        }
        // Completed orders are read but not changed; their units just become voided lines. The
        // list is empty when an active order matched.
        for (const Order* order : fallback) {
            if (due < 1) break;
            const auto& items = order->items();
            const auto line = std::find_if(items.begin(), items.end(), [&](const OrderItem& i) { return i.id() == id; });
            if (line == items.end()) continue;
            const std::int64_t taken = std::min(line->quantity(), due);
            if (taken <= 0) continue;
            pass.voided.push_back(voidedLine(*line, taken));
            due -= taken;
        }
    }
    return {std::move(pass.updated), std::move(pass.removed), std::move(reference), std::move(pass.voided)};
}

OrderCancelReconciliationResult OrderCancelReconciliationService::applyModifiedItems(
    const std::vector<Json>& entries, const std::vector<Order>& active, const std::string& posOrderId) const {
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> wanted;
    for (const Json& entry : entries) wanted.push_back(readEntry(entry));

    Pass pass(active);
    std::optional<Order> reference = _referenceOrderForPosId(active, posOrderId);
    for (const auto& [id, quantity] : wanted) {
        // Without a quantity there is no target to set, so the entry is skipped; a quantity of 0
        // is valid and takes the line out.
        if (id.empty() || !quantity) continue;
        for (std::size_t index = 0; index < pass.orders.size(); ++index) {
            const Order& order = *pass.orders[index];
            if (!matchesPosOrderId(order, posOrderId) || order.cancelState() != CancelState::none) continue;
            const auto& items = order.items();
            const auto line = std::find_if(items.begin(), items.end(), [&](const OrderItem& i) { return i.id() == id; });
            if (line == items.end()) continue;
            // The first matching order that has the line settles the entry, even when there is
            // nothing to change; later orders are not searched.
            if (*quantity == line->quantity()) break;
            const OrderItem before = *line;
            // Below 0 means gone: the line leaves and voids what it held, no more.
            const std::int64_t newQuantity = std::max<std::int64_t>(*quantity, 0);
            // Negative when units are lost, positive when added, and applied to the remaining
            // amount too. For a line of 4 with 1 remaining, a new quantity of 6 gives 3 remaining;
            // a new quantity of 2 gives 0 remaining and voids 2.
            const std::int64_t delta = newQuantity - before.quantity();
            std::vector<OrderItem> lines = items;
            const auto at = lines.begin() + (line - items.begin());
            if (newQuantity != 0) {
                *at = withQuantity(before, newQuantity, delta);
            } else {
                lines.erase(at);
            }
            // This may take the slot out of the list, which does no harm here because the loop
            // ends before the index is used again.
            pass.install(index, std::move(lines));
            if (delta < 0) pass.voided.push_back(voidedLine(before, -delta));
            break;
        }
    }
    // Completed orders play no part here, so the reference stays empty when no active order
    // matched.
    return {std::move(pass.updated), std::move(pass.removed), std::move(reference), std::move(pass.voided)};
}

} // namespace kds
