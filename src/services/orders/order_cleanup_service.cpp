#include "services/orders/order_cleanup_service.h"

#include <algorithm>

#include "core/errors.h"

namespace kds {

std::int64_t clampQuantity(std::int64_t value, std::int64_t upper) {
    if (upper < 0) throw ArgumentError("Invalid quantity", "quantity", std::to_string(upper));
    return std::clamp<std::int64_t>(value, 0, upper);
}

Order OrderCleanupService::normalizeOrder(const Order& order,
                                          const std::optional<KdsDateTime>& fallbackReceivedAt) const {
    std::vector<OrderItem> items;
    items.reserve(order.items().size());
    const KdsDateTime fallback = fallbackReceivedAt.value_or(order.createdAt());
    for (const OrderItem& item : order.items()) {
        const std::int64_t remaining = clampQuantity(item.effectiveRemainingQuantity(), item.quantity());
        items.push_back(item.copyWith([&](OrderItem::Fields& f) {
            f.remainingQuantity = remaining;
            f.isCompleted = remaining == 0;
            if (!f.receivedAt) f.receivedAt = fallback;
        }));
    }
    return order.copyWith([&](Order::Fields& f) { f.items = std::move(items); });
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

std::vector<std::string> OrderCleanupService::staleOrderIds(const std::vector<Order>& candidates,
                                                            const std::set<std::string>& protectedOrderIds,
                                                            bool pruneByAge, const KdsDateTime& cutoff) const {
    std::set<std::string> present;
    std::vector<const Order*> others;
    for (const Order& order : candidates) {
        if (protectedOrderIds.count(order.id())) {
            present.insert(order.id());
        } else {
            others.push_back(&order);
        }
    }
    std::stable_sort(others.begin(), others.end(), [](const Order* a, const Order* b) {
        return a->createdAt().isAfter(b->createdAt());
    });
    const std::size_t room = present.size() >= kMaxActiveOrders ? 0 : kMaxActiveOrders - present.size();
    std::set<std::string> keep = present;
    for (std::size_t i = 0; i < others.size() && i < room; ++i) keep.insert(others[i]->id());

    std::vector<std::string> doomed;
    for (const Order& order : candidates) {
        if (present.count(order.id())) continue;
        const bool tooOld = pruneByAge && order.createdAt().isBefore(cutoff);
        if (tooOld || !keep.count(order.id())) doomed.push_back(order.id());
    }
    return doomed;
}

} // namespace kds
