#pragma once
// Print copies of items: made for one print job and never stored. A copy has
// the printed amount as both quantity and remaining quantity, is not
// completed and carries no completer or completion time.
#include <cstdint>
#include <vector>

#include "data/models/order.h"
#include "data/models/settings_enums.h"

namespace kds {

OrderItem printCopy(const OrderItem& item, std::int64_t quantity);

// The items still to make (remaining amount above 0), at that amount.
std::vector<OrderItem> outstandingPrintItems(const Order& order);

// The print list of a tap on an order's header.
class OrderServiceHeaderPrintItemsBuilder {
public:
    // none: nothing; printAll: every item with a quantity above 0 at its full
    // quantity (done items too); printRemaining: the outstanding items.
    static std::vector<OrderItem> build(const Order& order, HeaderTapAction action);
};

} // namespace kds
