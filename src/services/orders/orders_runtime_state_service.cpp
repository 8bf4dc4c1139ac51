/*
 * Keeps the board's highlights as three maps of flashes with an end time, next to the auto-scroll
 * request and the last summary change. The apply methods hold the rules and change the state in
 * place; the register methods, pruneExpired and requestAutoScroll copy the given state and run the
 * matching rule on the copy, so both forms give the same result. Flashes are written through
 * setFlash, which can also report the times it set and overwrote. An expired flash stays in its
 * map until a prune removes it or a new flash overwrites it.
 */
#include "services/orders/orders_runtime_state_service.h"

#include <algorithm>

#include "data/models/summary_keys.h"

namespace kds {

namespace {

KdsDateTime expiryFrom(const KdsDateTime& now) { return now.add(OrdersRuntimeStateService::kFlashDuration); }

// Drops the expired entries of one flash map.
template <typename Map>
void pruneMap(Map& map, const KdsDateTime& now) {
    // A flash that ends exactly at `now` is dropped. The early tests in pruneExpired and
    // applyPruneExpired use the same boundary, and a different one here could report a prune that
    // removed nothing.
    std::erase_if(map, [&](const auto& entry) { return !entry.second.expiresAt.isAfter(now); });
}

// map[key] = flash, noting the times set and replaced.
template <typename Map, typename Flash>
void setFlash(Map& map, OrdersRuntimeStateService::FlashMap which, std::string key, const Flash& flash,
              OrdersRuntimeStateService::FlashExpiryChange* change) {
    // try_emplace leaves an existing entry as it is, so its old end time can still be read below
    // before the new flash overwrites it.
    auto [it, inserted] = map.try_emplace(std::move(key), flash);
    std::optional<KdsDateTime> replaced;
    if (!inserted) {
        replaced = it->second.expiresAt;
        if (change) change->replaced.push_back(it->second.expiresAt);
        it->second = flash;
    }
    if (change) {
        // The record is added to, not reset, so a caller that wants the figures of one event
        // passes a fresh one. Two items with the same summary key give a count of 2 and two
        // entries in `keys`, the second with the end time the first just set as `replaced`.
        change->set = flash.expiresAt;
        ++change->count;
        change->keys.push_back({which, it->first, replaced});
    }
}

template <typename Map>
void takeEarliest(const Map& map, std::optional<KdsDateTime>& earliest) {
    // `earliest` carries over from one map to the next, so calling this for several maps in turn
    // gives the minimum over all of them.
    for (const auto& [key, flash] : map) {
        if (!earliest || flash.expiresAt.isBefore(*earliest)) earliest = flash.expiresAt;
    }
}

} // namespace

std::string OrdersRuntimeStateService::itemFlashKey(std::string_view orderId, std::string_view itemId) {
    std::string key;
    key.reserve(orderId.size() + 2 + itemId.size());
    key.append(orderId).append("::").append(itemId);
    return key;
}

std::vector<std::string_view> OrdersRuntimeStateService::flashingItemsOf(
    std::string_view orderId, const std::map<std::string, OrderFlashState>& itemFlashStates) {
    std::vector<std::string_view> items;
    // The "::" is part of the prefix, so order 1 searches for "1::" and does not pick up "12::5".
    // Since the map is sorted, the matching keys are adjacent and the walk can stop at the first
    // other key.
    const std::string prefix = itemFlashKey(orderId, {});
    for (auto at = itemFlashStates.lower_bound(prefix); at != itemFlashStates.end() && at->first.starts_with(prefix);
         ++at) {
        // substr is taken on a view, because on the string it would make a temporary and leave the
        // result dangling. The views hold until their entries are erased from the map.
        items.push_back(std::string_view(at->first).substr(prefix.size()));
    }
    return items;
}

OrdersRuntimeState OrdersRuntimeStateService::registerOrderAdded(
    bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey, const KdsDateTime& now,
    const Order& order, std::string_view searchQuery, const OrdersRuntimeState& state) const {
    OrdersRuntimeState next = state;
    applyOrderAdded(autoScrollOnOrderUpdates, highlightedSummaryKey, now, order, searchQuery, next);
    return next;
}

std::optional<OrdersRuntimeState> OrdersRuntimeStateService::registerOrderUpdated(
    bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey, const KdsDateTime& now,
    const Order& order, std::string_view searchQuery, const OrdersRuntimeState& state) const {
    // Tested before the copy, so an order without a cancel state costs no copy of the maps. It is
    // the same test as in applyOrderUpdated, whose answer can therefore be ignored here.
    if (order.cancelState() == CancelState::none) return std::nullopt;
    OrdersRuntimeState next = state;
    applyOrderUpdated(autoScrollOnOrderUpdates, highlightedSummaryKey, now, order, searchQuery, next);
    return next;
}

OrdersRuntimeState OrdersRuntimeStateService::_registerOrderChange(
    bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey, SummaryFlashKind kind,
    const KdsDateTime& now, const std::string& orderId, std::string_view searchQuery,
    const OrdersRuntimeState& state) const {
    OrdersRuntimeState next = state;
    _applyOrderChange(autoScrollOnOrderUpdates, highlightedSummaryKey, kind, now, orderId, searchQuery, next, nullptr);
    return next;
}

std::optional<OrdersRuntimeState> OrdersRuntimeStateService::registerItemUpdated(
    const KdsItemUpdateEvent& event, const KdsDateTime& now, const OrdersRuntimeState& state) const {
    if (event.itemIds.empty()) return std::nullopt;
    OrdersRuntimeState next = state;
    applyItemUpdated(event, now, next);
    return next;
}

std::optional<OrdersRuntimeState> OrdersRuntimeStateService::registerSummaryDelta(
    const SummaryDeltaEvent& event, const KdsDateTime& now, const OrdersRuntimeState& state) const {
    if (event.items.empty()) return std::nullopt;
    OrdersRuntimeState next = state;
    applySummaryDelta(event, now, next);
    return next;
}

std::optional<OrdersRuntimeState> OrdersRuntimeStateService::pruneExpired(const KdsDateTime& now,
                                                                          const OrdersRuntimeState& state) const {
    // Every query prunes first, so the common case (nothing due) must not copy.
    const std::optional<KdsDateTime> earliest = earliestExpiry(state);
    if (!earliest || earliest->isAfter(now)) return std::nullopt;
    OrdersRuntimeState next = state;
    applyPruneExpired(now, next);
    return next;
}

OrdersRuntimeState OrdersRuntimeStateService::requestAutoScroll(const std::string& orderId,
                                                                const OrdersRuntimeState& state) const {
    OrdersRuntimeState next = state;
    applyAutoScroll(orderId, next);
    return next;
}

void OrdersRuntimeStateService::applyOrderAdded(bool autoScrollOnOrderUpdates,
                                                const std::optional<std::string>& highlightedSummaryKey,
                                                const KdsDateTime& now, const Order& order,
                                                std::string_view searchQuery, OrdersRuntimeState& state,
                                                FlashExpiryChange* change) const {
    const SummaryFlashKind kind =
        order.cancelState() == CancelState::none ? SummaryFlashKind::increase : SummaryFlashKind::decrease;
    _applyOrderChange(autoScrollOnOrderUpdates, highlightedSummaryKey, kind, now, order.id(), searchQuery, state,
                      change);
}

bool OrdersRuntimeStateService::applyOrderUpdated(bool autoScrollOnOrderUpdates,
                                                  const std::optional<std::string>& highlightedSummaryKey,
                                                  const KdsDateTime& now, const Order& order,
                                                  std::string_view searchQuery, OrdersRuntimeState& state,
                                                  FlashExpiryChange* change) const {
    if (order.cancelState() == CancelState::none) return false;
    _applyOrderChange(autoScrollOnOrderUpdates, highlightedSummaryKey, SummaryFlashKind::decrease, now, order.id(),
                      searchQuery, state, change);
    return true;
}

void OrdersRuntimeStateService::_applyOrderChange(bool autoScrollOnOrderUpdates,
                                                  const std::optional<std::string>& highlightedSummaryKey,
                                                  SummaryFlashKind kind, const KdsDateTime& now,
                                                  const std::string& orderId, std::string_view searchQuery,
                                                  OrdersRuntimeState& state, FlashExpiryChange* change) const {
    // The card flashes whether or not the board scrolls. A repeated change restarts the time: a
    // flash set at second 0 and again at second 4 ends at second 14.
    setFlash(state.orderFlashStates, FlashMap::order, orderId, OrderFlashState{kind, expiryFrom(now)}, change);
    // Scrolling away from a search match or a highlighted kind would fight
    // what the cook is looking at.
    if (autoScrollOnOrderUpdates && searchQuery.empty() && !highlightedSummaryKey) {
        state.autoScrollOrderId = orderId;
        // Raised even when the order is the same as before, so a second request for it still
        // counts as new.
        ++state.autoScrollSequence;
    }
}

bool OrdersRuntimeStateService::applyItemUpdated(const KdsItemUpdateEvent& event, const KdsDateTime& now,
                                                 OrdersRuntimeState& state, FlashExpiryChange* change) const {
    if (event.itemIds.empty()) return false;
    for (const std::string& itemId : event.itemIds) {
        setFlash(state.itemFlashStates, FlashMap::item, itemFlashKey(event.orderId, itemId),
                 OrderFlashState{SummaryFlashKind::increase, expiryFrom(now)}, change);
    }
    return true;
}

bool OrdersRuntimeStateService::applySummaryDelta(const SummaryDeltaEvent& event, const KdsDateTime& now,
                                                  OrdersRuntimeState& state, FlashExpiryChange* change) const {
    if (event.items.empty()) return false;
    std::set<std::string> keys;
    std::map<std::string, SummaryFlashKind> kinds;
    for (const OrderItem& item : event.items) {
        std::string key = buildSummaryKeyForItem(item);
        // `key` is passed as a copy here and still needed on the next lines; the move into `keys`
        // has to stay last.
        setFlash(state.summaryFlashStates, FlashMap::summary, key, SummaryFlashState{event.kind, expiryFrom(now)}, change);
        kinds[key] = event.kind;
        keys.insert(std::move(key));
    }
    // Replaces the previous change as a whole, while the flashes of earlier events stay in
    // summaryFlashStates until pruned or overwritten.
    state.lastSummaryChangeKeys = std::move(keys);
    state.lastSummaryChangeKinds = std::move(kinds);
    return true;
}

bool OrdersRuntimeStateService::applyPruneExpired(const KdsDateTime& now, OrdersRuntimeState& state) const {
    const std::optional<KdsDateTime> earliest = earliestExpiry(state);
    // With the earliest end still ahead, no flash can be due. Past this point at least one entry
    // is removed, so true means the state did change.
    if (!earliest || earliest->isAfter(now)) return false;
    pruneMap(state.summaryFlashStates, now);
    pruneMap(state.orderFlashStates, now);
    pruneMap(state.itemFlashStates, now);
    return true;
}

// Asks for the scroll without looking at the setting, the search text or the highlighted key,
// unlike _applyOrderChange.
void OrdersRuntimeStateService::applyAutoScroll(const std::string& orderId, OrdersRuntimeState& state) const {
    state.autoScrollOrderId = orderId;
    ++state.autoScrollSequence;
}

std::optional<KdsDateTime> OrdersRuntimeStateService::earliestExpiry(const OrdersRuntimeState& state) const {
    std::optional<KdsDateTime> earliest;
    takeEarliest(state.summaryFlashStates, earliest);
    takeEarliest(state.orderFlashStates, earliest);
    takeEarliest(state.itemFlashStates, earliest);
    return earliest;
}

} // namespace kds
