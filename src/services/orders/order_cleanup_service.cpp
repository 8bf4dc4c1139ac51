#include "services/orders/order_cleanup_service.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/errors.h"

namespace kds {

namespace {
// Up to this many orders beyond the room are matched against the kept ones
// one by one; more go through hash sets.
constexpr std::size_t kFewDropped = 8;
} // namespace

std::int64_t clampQuantity(std::int64_t value, std::int64_t upper) {
    if (upper < 0) throw ArgumentError("Invalid quantity", "quantity", std::to_string(upper));
    return std::clamp<std::int64_t>(value, 0, upper);
}

Order OrderCleanupService::normalizeOrder(const Order& order,
                                          const std::optional<KdsDateTime>& fallbackReceivedAt) const {
    const KdsDateTime fallback = fallbackReceivedAt.value_or(order.createdAt());
    // Most orders are in their normal form already (every stored one the
    // engine wrote): those are kept as they are instead of copied, which at
    // the order limits costs a copy of every item of every stored order.
    const bool normal = std::all_of(order.items().begin(), order.items().end(), [](const OrderItem& item) {
        const std::int64_t remaining = clampQuantity(item.effectiveRemainingQuantity(), item.quantity());
        return item.remainingQuantity() == remaining && item.isCompleted() == (remaining == 0) &&
               item.receivedAt().has_value();
    });
    if (normal) return order;
    // One copy of the order's fields, whose items are then edited in place.
    Order::Fields fields = order.fields();
    for (OrderItem& item : fields.items) {
        const std::int64_t remaining = clampQuantity(item.effectiveRemainingQuantity(), item.quantity());
        item = std::move(item).copyWith([&](OrderItem::Fields& f) {
            f.remainingQuantity = remaining;
            f.isCompleted = remaining == 0;
            if (!f.receivedAt) f.receivedAt = fallback;
        });
    }
    return Order(std::move(fields));
}

Order OrderCleanupService::snapshotCompletedOrder(const Order& order, const KdsDateTime& now,
                                                  const std::optional<std::string>& deviceId) const {
    std::vector<OrderItem> items;
    items.reserve(order.items().size());
    for (const OrderItem& item : order.items()) {
        const bool keepCompletion = item.effectiveRemainingQuantity() == 0 && item.completedAt().has_value();
        items.push_back(item.copyWith([&](OrderItem::Fields& f) {
            f.remainingQuantity = 0;
            f.isCompleted = true;
            if (!keepCompletion) {
                f.completedBy = deviceId;
                f.completedAt = now;
            }
        }));
    }
    return order.copyWith([&](Order::Fields& f) {
        f.completedAt = now;
        f.items = std::move(items);
    });
}

Order OrderCleanupService::takenOffBoard(const Order& order, const KdsDateTime& now) const {
    return order.copyWith([&](Order::Fields& f) { f.completedAt = now; });
}

std::vector<std::string> OrderCleanupService::staleOrderIds(const std::vector<Order>& candidates,
                                                            const std::set<std::string>& protectedOrderIds,
                                                            bool pruneByAge, const KdsDateTime& cutoff) const {
    // Runs after every ticket over the whole board: no set of all ids, and the
    // newest are only ranked when there are more of them than room.
    const std::size_t count = candidates.size();
    // Without the age rule a board within the cap has nothing to trim.
    if (!pruneByAge && count <= kMaxActiveOrders) return {};
    std::vector<bool> isProtected(count, false);
    std::vector<std::string_view> present; // protected ids found, each once
    std::vector<std::size_t> others;       // candidate positions, in order
    others.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& id = candidates[i].id();
        // One protected id (the ticket just taken in) is compared directly.
        const bool protectedId = protectedOrderIds.size() == 1 ? id == *protectedOrderIds.begin()
                                                               : protectedOrderIds.count(id) > 0;
        if (protectedId) {
            isProtected[i] = true;
            if (std::find(present.begin(), present.end(), id) == present.end()) present.push_back(id);
        } else {
            others.push_back(i);
        }
    }
    const std::size_t room = present.size() >= kMaxActiveOrders ? 0 : kMaxActiveOrders - present.size();

    // Beyond the room: the oldest by createdAt, the later of equal times
    // first (the order a stable newest-first sort gives). Such an order still
    // stays when another candidate of its id is among the newest.
    std::vector<bool> beyondRoom(count, false);
    if (others.size() > room) {
        const auto newerFirst = [&](std::size_t a, std::size_t b) {
            const int byCreated = candidates[a].createdAt().compareInstant(candidates[b].createdAt());
            return byCreated != 0 ? byCreated > 0 : a < b;
        };
        if (others.size() == room + 1) {
            // One too many (a ticket on a full board): the oldest goes last.
            std::iter_swap(std::max_element(others.begin(), others.end(), newerFirst), others.end() - 1);
        } else {
            std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(room), others.end(),
                             newerFirst);
        }
        const auto kept = std::span<const std::size_t>(others).first(room);
        const auto dropped = std::span<const std::size_t>(others).subspan(room);
        if (dropped.size() <= kFewDropped) {
            // A few dropped ids are looked for among the kept directly, without
            // hashing every kept id.
            for (std::size_t i : dropped) {
                const std::string& id = candidates[i].id();
                beyondRoom[i] = std::none_of(kept.begin(), kept.end(),
                                             [&](std::size_t k) { return candidates[k].id() == id; });
            }
        } else {
            std::unordered_set<std::string_view> droppedIds;
            for (std::size_t i : dropped) droppedIds.insert(candidates[i].id());
            std::unordered_set<std::string_view> keptIds;
            for (std::size_t i : kept) {
                if (droppedIds.count(candidates[i].id())) keptIds.insert(candidates[i].id());
            }
            for (std::size_t i : dropped) beyondRoom[i] = !keptIds.count(candidates[i].id());
        }
    }

    std::vector<std::string> doomed;
    for (std::size_t i = 0; i < count; ++i) {
        if (isProtected[i]) continue;
        const bool tooOld = pruneByAge && candidates[i].createdAt().isBefore(cutoff);
        if (tooOld || beyondRoom[i]) doomed.push_back(candidates[i].id());
    }
    return doomed;
}

} // namespace kds
