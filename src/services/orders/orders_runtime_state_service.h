#pragma once
// The rules for the board's highlights (flashes) and auto-scroll requests.
// Stateless: every operation takes the current state and gives the next one,
// or none when the state stays as it is. Every flash lasts kFlashDuration
// from the moment its event is registered.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/summary_delta_event.h"
#include "core/utils/kds_date_time.h"
#include "data/models/order.h"
#include "services/orders/kds_item_update_event.h"
#include "services/orders/orders_runtime_state.h"

namespace kds {

class OrdersRuntimeStateService {
public:
    static constexpr std::chrono::seconds kFlashDuration{10};

    // The item flash key: order id, "::", item id.
    static std::string itemFlashKey(std::string_view orderId, std::string_view itemId);
    // An order's flashing items (their ids, sorted), from a walk over its own
    // keys (which sort together). The views point into `itemFlashStates`.
    static std::vector<std::string_view> flashingItemsOf(
        std::string_view orderId, const std::map<std::string, OrderFlashState>& itemFlashStates);

    // An order entered the board: its card flashes (increase, or decrease for
    // a cancel ticket) and, with auto-scroll on, no search text and no
    // highlighted summary key, the board is asked to scroll to it.
    OrdersRuntimeState registerOrderAdded(bool autoScrollOnOrderUpdates,
                                          const std::optional<std::string>& highlightedSummaryKey,
                                          const KdsDateTime& now, const Order& order, std::string_view searchQuery,
                                          const OrdersRuntimeState& state) const;
    // An order was replaced: only a cancel ticket flashes (decrease); none
    // for any other order, whose changed lines flash through item updates.
    std::optional<OrdersRuntimeState> registerOrderUpdated(bool autoScrollOnOrderUpdates,
                                                           const std::optional<std::string>& highlightedSummaryKey,
                                                           const KdsDateTime& now, const Order& order,
                                                           std::string_view searchQuery,
                                                           const OrdersRuntimeState& state) const;
    // Each named line flashes (increase); none for an event without lines.
    std::optional<OrdersRuntimeState> registerItemUpdated(const KdsItemUpdateEvent& event, const KdsDateTime& now,
                                                          const OrdersRuntimeState& state) const;
    // The chip of each item's summary key flashes with the event's kind, and
    // the event's keys and kinds replace the last summary change. None for an
    // event without items.
    std::optional<OrdersRuntimeState> registerSummaryDelta(const SummaryDeltaEvent& event, const KdsDateTime& now,
                                                           const OrdersRuntimeState& state) const;
    // The state without every flash whose expiresAt is not after now; none
    // when no flash had expired. Last-change keys and auto-scroll stay.
    std::optional<OrdersRuntimeState> pruneExpired(const KdsDateTime& now, const OrdersRuntimeState& state) const;
    // A new scroll request to `orderId` (sequence + 1).
    OrdersRuntimeState requestAutoScroll(const std::string& orderId, const OrdersRuntimeState& state) const;

    // The earliest expiresAt over all flashes; none when nothing flashes.
    std::optional<KdsDateTime> earliestExpiry(const OrdersRuntimeState& state) const;

    // The three flash maps of a state.
    enum class FlashMap : std::uint8_t { summary, order, item };
    // The flash times one in-place change set (`count` flashes, all ending
    // at `set`) and the times of the flashes it overwrote; `keys`, each
    // flash set in the order it was set: its map, its key and the end of the
    // flash it overwrote.
    struct FlashKeyChange {
        FlashMap map = FlashMap::summary;
        std::string key;
        std::optional<KdsDateTime> replaced;
    };
    struct FlashExpiryChange {
        std::optional<KdsDateTime> set;
        std::size_t count = 0;
        std::vector<KdsDateTime> replaced;
        std::vector<FlashKeyChange> keys;
    };

    // The same rules applied to the caller's state in place, for the one
    // holder of the live state: no copy of its maps per event. Those that
    // may leave the state as it is answer whether they changed it; `change`,
    // when given, receives the flash times set and replaced.
    void applyOrderAdded(bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey,
                         const KdsDateTime& now, const Order& order, std::string_view searchQuery,
                         OrdersRuntimeState& state, FlashExpiryChange* change = nullptr) const;
    bool applyOrderUpdated(bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey,
                           const KdsDateTime& now, const Order& order, std::string_view searchQuery,
                           OrdersRuntimeState& state, FlashExpiryChange* change = nullptr) const;
    bool applyItemUpdated(const KdsItemUpdateEvent& event, const KdsDateTime& now, OrdersRuntimeState& state,
                          FlashExpiryChange* change = nullptr) const;
    bool applySummaryDelta(const SummaryDeltaEvent& event, const KdsDateTime& now, OrdersRuntimeState& state,
                           FlashExpiryChange* change = nullptr) const;
    bool applyPruneExpired(const KdsDateTime& now, OrdersRuntimeState& state) const;
    void applyAutoScroll(const std::string& orderId, OrdersRuntimeState& state) const;

private:
    void _applyOrderChange(bool autoScrollOnOrderUpdates, const std::optional<std::string>& highlightedSummaryKey,
                           SummaryFlashKind kind, const KdsDateTime& now, const std::string& orderId,
                           std::string_view searchQuery, OrdersRuntimeState& state,
                           FlashExpiryChange* change) const;
    // The order card flashes with `kind`; with auto-scroll on, no search text
    // and no highlighted summary key the board is also asked to scroll to it.
    OrdersRuntimeState _registerOrderChange(bool autoScrollOnOrderUpdates,
                                            const std::optional<std::string>& highlightedSummaryKey,
                                            SummaryFlashKind kind, const KdsDateTime& now, const std::string& orderId,
                                            std::string_view searchQuery, const OrdersRuntimeState& state) const;
};

} // namespace kds
