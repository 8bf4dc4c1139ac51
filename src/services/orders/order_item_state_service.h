#pragma once
// Item changes made by the kitchen staff. Stateless; the order engine holds
// one instance. Each change is computed on the order as the caller found it
// and yields the order with the changed item in its place.
#include <cstdint>
#include <optional>
#include <string>

#include "core/utils/kds_date_time.h"
#include "data/models/order.h"

namespace kds {

struct OrderItemStateChange {
    Order updatedOrder;
    OrderItem previousItem;
    OrderItem updatedItem;
    // Remaining amount before minus after: positive when work was marked
    // done, negative when it was reopened.
    std::int64_t completedDelta = 0;
};

class OrderItemStateService {
public:
    // Done (remaining 0) when something is left, otherwise back to the full
    // quantity. None when the order has no item with that id.
    std::optional<OrderItemStateChange> toggleCompletion(const std::optional<std::string>& deviceId,
                                                         const std::string& itemId, const KdsDateTime& now,
                                                         const Order& order) const;

    // Remaining amount set to `quantity` limited to 0..the item's quantity.
    // None when the order has no item with that id. Throws ArgumentError when
    // the item's own quantity is negative.
    std::optional<OrderItemStateChange> overrideRemainingQuantity(const std::optional<std::string>& deviceId,
                                                                  const std::string& itemId, const KdsDateTime& now,
                                                                  const Order& order, std::int64_t quantity) const;

private:
    static OrderItemStateChange _applyRemainingQuantity(const std::optional<std::string>& deviceId,
                                                        const OrderItem& item, std::size_t index,
                                                        const KdsDateTime& now, const Order& order,
                                                        std::int64_t remaining);
};

} // namespace kds
