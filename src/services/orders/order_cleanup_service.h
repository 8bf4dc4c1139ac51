#pragma once
// Order shapes the engine makes when it loads, takes in, bumps or trims orders.
// Stateless; the order engine holds one instance.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/order.h"

namespace kds {

// `value` limited to 0..upper. An upper bound below zero leaves no valid
// result: ArgumentError("Invalid quantity", "quantity", <upper>), never a
// silently wrong number.
std::int64_t clampQuantity(std::int64_t value, std::int64_t upper);

class OrderCleanupService {
public:
    // Active orders kept on the board at most, protected ones included.
    static constexpr std::size_t kMaxActiveOrders = 250;
    // Orders created longer ago leave the board at the storage cleanup.
    static constexpr std::int64_t kStaleOrderAgeSeconds = 64'800;

    // Every item's remaining quantity limited to 0..quantity (quantity when
    // absent), isCompleted exactly when that is 0, and a missing receivedAt
    // filled with fallbackReceivedAt, else the order's createdAt. Throws
    // ArgumentError for an item with a negative quantity.
    Order normalizeOrder(const Order& order, const std::optional<KdsDateTime>& fallbackReceivedAt = std::nullopt) const;

    // The completed copy a bump stores: completedAt now, every item done;
    // items already done with a completedAt keep their completer and time,
    // the others get deviceId and now.
    Order snapshotCompletedOrder(const Order& order, const KdsDateTime& now,
                                 const std::optional<std::string>& deviceId) const;

    // The completed copy the cleanups store for an order they take off the
    // board (the board full, or the order too old): completed now, its items
    // as they were, so it is recalled as it was left and no line counts as
    // cooked.
    Order takenOffBoard(const Order& order, const KdsDateTime& now) const;

    // The ids to take off the board from `candidates`, in candidate order: protected ids
    // never; others when pruneByAge and created before `cutoff`, or when not
    // among the kMaxActiveOrders - |protected| newest by createdAt.
    std::vector<std::string> staleOrderIds(const std::vector<Order>& candidates,
                                           const std::set<std::string>& protectedOrderIds, bool pruneByAge,
                                           const KdsDateTime& cutoff) const;
};

} // namespace kds
