#pragma once
// Turns the lines that an engine operation added or removed into the summary
// delta event. Stateless; the order engine holds one constant instance.
//
// The engine does not diff summaries: each operation hands in the lines it
// changed (a new order's items, the lines that are new or grew in a merge, the
// lines added by an update, a cancel ticket's items, ...) and publishes the
// result of buildSummaryDeltaPayload when there is one.
#include <optional>
#include <string>
#include <vector>

#include "data/models/summary_delta_event.h"
#include "data/models/order.h"
#include "data/models/order_item.h"

namespace kds {

class OrderSummaryEventService {
public:
    // Each item mapped to a copy whose quantity and remainingQuantity are its
    // outstanding quantity (remainingQuantity, else quantity), not completed;
    // those above 0 kept in order. None when no item is left.
    std::optional<SummaryDeltaEvent> buildSummaryDeltaPayload(SummaryFlashKind kind,
                                                              const std::vector<OrderItem>& items) const;

    // The outstanding lines of the orders (for a whole-order void), each as a
    // voided, not completed copy at its outstanding quantity without completion
    // data; lines with an equal item key merged into the first, quantities added.
    std::vector<OrderItem> summaryItemsFromOrders(const std::vector<Order>& orders) const;

private:
    static OrderItem _flashItemFromRemaining(const OrderItem& item);
    static std::vector<OrderItem> _mergeSummaryItems(std::vector<OrderItem> items);
    static std::string _itemKey(const OrderItem& item);
};

} // namespace kds
