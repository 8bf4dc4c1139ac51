#pragma once
// Matching a printed Clover void slip to the printed tickets of the same
// Clover order (the id of the ticket's last "ID:" line). Pure: changes none of
// its arguments.
//
// Candidates: orders from the printer ("clover_printer"), not cancelled, with
// the slip's Clover order id; active ones newest first, then completed ones
// newest first. Each slip line takes its units first from exact lines (same
// trimmed name, same modifier texts, same note texts, in order) and only then
// from lines of the same name: shared once across the non-reprints, and in
// full again from each reprint. Within a ticket outstanding units go before
// finished ones and lower lines before higher ones. Lines are lowered, never
// marked voided.
#include <optional>
#include <string>
#include <vector>

#include "data/models/order.h"

namespace kds {

struct CloverVoidResult {
    // Changed active tickets that keep units, with only their lines above 0.
    std::vector<Order> updatedActiveOrders;
    // Changed active tickets left with no units.
    std::vector<std::string> removedOrderIds;
    // Changed completed tickets, with all their lines.
    std::vector<Order> updatedCompletedOrders;

    bool changed() const {
        return !updatedActiveOrders.empty() || !removedOrderIds.empty() || !updatedCompletedOrders.empty();
    }
};

CloverVoidResult reconcileCloverVoid(const std::vector<Order>& activeOrders, const std::vector<Order>& completedOrders,
                                     const Order& slip);

bool _sameName(const OrderItem& line, const OrderItem& slipLine);
bool _sameLine(const OrderItem& line, const OrderItem& slipLine);
// Each text trimmed, joined by "\n".
std::string _texts(const std::vector<std::string>& texts);

} // namespace kds
