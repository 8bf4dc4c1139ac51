/*
 * Finds an item by id, works out its new remaining amount and builds a changed copy of the order.
 * Toggling and overriding differ only in how they choose that amount; both then pass through one
 * step that keeps amount, completion flag, completer and time in agreement.
 */
#include "services/orders/order_item_state_service.h"

#include "services/orders/order_cleanup_service.h"

namespace kds {

namespace {
std::optional<std::size_t> findItem(const Order& order, const std::string& itemId) {
    const auto& items = order.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id() == itemId) return i;
    }
    return std::nullopt;
}
} // namespace

std::optional<OrderItemStateChange> OrderItemStateService::toggleCompletion(
    const std::optional<std::string>& deviceId, const std::string& itemId, const KdsDateTime& now,
    const Order& order) const {
    const auto index = findItem(order, itemId);
    if (!index) return std::nullopt;
    const OrderItem& item = order.items()[*index];
    // With quantity 3 and 1 left, the first toggle gives 0 and the next gives 3. An item of
    // quantity 0 stays at 0 and so stays done.
    const std::int64_t remaining = item.effectiveRemainingQuantity() < 1 ? item.quantity() : 0;
    return _applyRemainingQuantity(deviceId, item, *index, now, order, remaining);
}

std::optional<OrderItemStateChange> OrderItemStateService::overrideRemainingQuantity(
    const std::optional<std::string>& deviceId, const std::string& itemId, const KdsDateTime& now,
    const Order& order, std::int64_t quantity) const {
    const auto index = findItem(order, itemId);
    if (!index) return std::nullopt;
    const OrderItem& item = order.items()[*index];
    return _applyRemainingQuantity(deviceId, item, *index, now, order, clampQuantity(quantity, item.quantity()));
}

OrderItemStateChange OrderItemStateService::_applyRemainingQuantity(const std::optional<std::string>& deviceId,
                                                                    const OrderItem& item, std::size_t index,
                                                                    const KdsDateTime& now, const Order& order,
                                                                    std::int64_t remaining) {
    // Completer and time are set or cleared together with the flag, so a reopened item carries no
    // trace of its earlier completion.
    OrderItem updated = item.copyWith([&](OrderItem::Fields& f) {
        f.remainingQuantity = remaining;
        f.isCompleted = remaining == 0;
        if (remaining == 0) {
            f.completedBy = deviceId;
            f.completedAt = now;
        } else {
            f.completedBy.reset();
            f.completedAt.reset();
        }
    });
    // The index must come from this same order, as it is not checked here. The item is copied in
    // before the move below empties it.
    Order updatedOrder = order.copyWith([&](Order::Fields& f) { f.items[index] = updated; });
    // Going from 5 left to 2 gives a delta of 3; reopening from 0 to 5 gives -5.
    return OrderItemStateChange{std::move(updatedOrder), item, std::move(updated),
                                item.effectiveRemainingQuantity() - remaining};
}

} // namespace kds
