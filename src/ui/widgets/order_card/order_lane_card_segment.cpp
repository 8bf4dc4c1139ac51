/*
 * Turns a part's stored index range back into the live order's items; both ends are clamped, so an
 * order that shrank yields fewer or none.
 */
#include "ui/widgets/order_card/order_lane_card_segment.h"

#include <algorithm>

namespace kds {

std::vector<OrderItem> OrderLaneCardSegment::itemsOf(const Order& liveOrder) const {
    const auto& items = liveOrder.items();
    const std::size_t begin = std::min(itemBegin, items.size());
    const std::size_t end = std::min(begin + itemCount, items.size());
    return {items.begin() + static_cast<std::ptrdiff_t>(begin), items.begin() + static_cast<std::ptrdiff_t>(end)};
}

} // namespace kds
