/*
 * Keeps a sorted set with one entry per flash, so the earliest end is the first entry. follow
 * mirrors changes already made to the state, while pruneExpired and drop take a flash out of the
 * state and the set together. An entry is found again by its end, map and key, so both sides must
 * agree on the end.
 */
#include "services/orders/flash_expiry_queue.h"

namespace kds {

void FlashExpiryQueue::_erase(FlashMap map, const std::string& key, const KdsDateTime& at) {
    // Entries order by instant alone, so an end of another zone kind at the
    // same instant finds its entry too.
    _entries.erase(Entry{at, map, key});
}

void FlashExpiryQueue::follow(const OrdersRuntimeStateService::FlashExpiryChange& change) {
    if (!change.set) return;
    for (const auto& flash : change.keys) {
        // The old entry must go, or a flash moved from 10:00 to 10:05 would still be dropped at
        // 10:00.
        if (flash.replaced) _erase(flash.map, flash.key, *flash.replaced);
        _entries.insert(Entry{*change.set, flash.map, flash.key});
    }
}

std::optional<KdsDateTime> FlashExpiryQueue::earliest() const {
    if (_entries.empty()) return std::nullopt;
    return _entries.begin()->at;
}

bool FlashExpiryQueue::pruneExpired(const KdsDateTime& now, OrdersRuntimeState& state) {
    bool dropped = false;
    // An end equal to now counts as expired; the first later end stops the loop.
    while (!_entries.empty() && !_entries.begin()->at.isAfter(now)) {
        const Entry& first = *_entries.begin();
        switch (first.map) {
        case FlashMap::summary: state.summaryFlashStates.erase(first.key); break;
        case FlashMap::order: state.orderFlashStates.erase(first.key); break;
        case FlashMap::item: state.itemFlashStates.erase(first.key); break;
        }
        _entries.erase(_entries.begin());
        dropped = true;
    }
    return dropped;
}

bool FlashExpiryQueue::drop(FlashMap map, const std::string& key, OrdersRuntimeState& state) {
    const auto dropFrom = [&](auto& flashes) {
        const auto at = flashes.find(key);
        if (at == flashes.end()) return false;
        // The end is read from the flash, so this must come before the flash is erased.
        _erase(map, key, at->second.expiresAt);
        flashes.erase(at);
        return true;
    };
    switch (map) {
    case FlashMap::summary: return dropFrom(state.summaryFlashStates);
    case FlashMap::order: return dropFrom(state.orderFlashStates);
    case FlashMap::item: return dropFrom(state.itemFlashStates);
    }
    return false;
}

} // namespace kds
