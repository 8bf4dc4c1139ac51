#pragma once
// One part of an order card as the lane places it: geometry and the split of
// the order's items only. The segment does not hold the order: a cached
// segment outlives changes that keep its layout (creation, start and
// completion times, item colours), so the board draws each part from the live
// order it looks up by orderId.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "data/models/order.h"
#include "data/models/order_item.h"

namespace kds {

struct OrderLaneCardSegment {
    std::string orderId;
    // The part's items are the order's items [itemBegin, itemBegin + itemCount).
    std::size_t itemBegin = 0;
    std::size_t itemCount = 0;
    bool isContinuation = false;
    int partIndex = 0;
    bool hasMatch = false;
    double height = 0;

    // The part's items taken from the live order, clamped to its item count.
    std::vector<OrderItem> itemsOf(const Order& liveOrder) const;

    bool operator==(const OrderLaneCardSegment&) const = default;
};

// Segments are shared, immutable: a cache hit hands back the same objects.
using OrderLaneCardSegmentPtr = std::shared_ptr<const OrderLaneCardSegment>;
using OrderLaneCardSegments = std::vector<OrderLaneCardSegmentPtr>;

} // namespace kds
