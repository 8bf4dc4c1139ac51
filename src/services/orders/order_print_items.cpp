/*
 * Builds the item lists for printing from copies, leaving the order untouched. Each list restates
 * the amount to print as a fresh, open item.
 */
#include "services/orders/order_print_items.h"

namespace kds {

OrderItem printCopy(const OrderItem& item, std::int64_t quantity) {
    return item.copyWith([&](OrderItem::Fields& f) {
        f.quantity = quantity;
        f.remainingQuantity = quantity;
        f.isCompleted = false;
        f.completedBy.reset();
        f.completedAt.reset();
    });
}

std::vector<OrderItem> outstandingPrintItems(const Order& order) {
    std::vector<OrderItem> items;
    for (const OrderItem& item : order.items()) {
        const std::int64_t remaining = item.effectiveRemainingQuantity();
        // An item of quantity 4 with 1 left is printed as 1; a finished item is left out.
        if (remaining > 0) items.push_back(printCopy(item, remaining));
    }
    return items;
}

std::vector<OrderItem> OrderServiceHeaderPrintItemsBuilder::build(const Order& order, HeaderTapAction action) {
    switch (action) {
    case HeaderTapAction::none:
        return {};
    case HeaderTapAction::printAll: {
        std::vector<OrderItem> items;
        for (const OrderItem& item : order.items()) {
            // Goes by the full quantity, so finished items are included.
            if (item.quantity() > 0) items.push_back(printCopy(item, item.quantity()));
        }
        return items;
    }
    case HeaderTapAction::printRemaining:
        return outstandingPrintItems(order);
    }
    // Reached only for a value outside the three listed actions.
    return {};
}

} // namespace kds
