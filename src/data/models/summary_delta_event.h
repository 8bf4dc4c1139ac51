#pragma once
// What the order engine publishes when items arrive on or leave the board; the
// orders state lights up the chips of the items' summary keys. Memory only.
#include <vector>

#include "data/models/order_item.h"

namespace kds {

// Only compared for equality; never stored, sent or ordered.
enum class SummaryFlashKind { increase, decrease };

struct SummaryDeltaEvent {
    SummaryFlashKind kind = SummaryFlashKind::increase;
    // Never empty. Each a copy of a changed line whose quantity and
    // remainingQuantity both hold the line's outstanding quantity; every other
    // field is kept so that the receiver can compute the summary key.
    std::vector<OrderItem> items;

    bool operator==(const SummaryDeltaEvent&) const = default;
};

} // namespace kds
