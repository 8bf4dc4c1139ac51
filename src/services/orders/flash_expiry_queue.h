#pragma once
// The ends of the flashes of the one live OrdersRuntimeState, in order, so
// that its holder finds the earliest end, drops what expired and drops the
// flashes of an order that left without walking every flash: one entry per flash of the
// state (its end, its map, its key), kept in step through the changes its
// holder applies in place (follow), so each flash costs O(log n) to set, to
// expire and to drop, however many flash.
//
// The state must change only through the rules of OrdersRuntimeStateService
// with a FlashExpiryChange handed to follow(), and through this queue.
#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "core/utils/kds_date_time.h"
#include "services/orders/orders_runtime_state.h"
#include "services/orders/orders_runtime_state_service.h"

namespace kds {

class FlashExpiryQueue {
public:
    using FlashMap = OrdersRuntimeStateService::FlashMap;

    // After an in-place change of the state.
    void follow(const OrdersRuntimeStateService::FlashExpiryChange& change);
    // The earliest end over all flashes (the value earliestExpiry(state) of
    // the service gives); none when nothing flashes.
    std::optional<KdsDateTime> earliest() const;
    // Drops every flash whose end is not after `now` (as applyPruneExpired);
    // whether any was dropped.
    bool pruneExpired(const KdsDateTime& now, OrdersRuntimeState& state);
    // Drops one flash (a card's or a line's, by its key in that map);
    // whether there was one.
    bool drop(FlashMap map, const std::string& key, OrdersRuntimeState& state);
    std::size_t size() const { return _entries.size(); }

private:
    struct Entry {
        KdsDateTime at;
        FlashMap map;
        std::string key;
        // By instant, then map (summary, order, item), then key: the first
        // entry is the flash a walk of the maps in that order finds first.
        bool operator<(const Entry& other) const {
            if (const int byInstant = at.compareInstant(other.at)) return byInstant < 0;
            if (map != other.map) return map < other.map;
            return key < other.key;
        }
    };
    void _erase(FlashMap map, const std::string& key, const KdsDateTime& at);

    std::set<Entry> _entries;
};

} // namespace kds
