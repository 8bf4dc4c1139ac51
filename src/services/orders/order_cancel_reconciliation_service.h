#pragma once
// The pure rules by which quantities are taken off the active orders of a
// point-of-sale order and collected as voided lines of a cancel ticket. No
// state; every operation is a function of its arguments.
//
// The orders of a POS order: the orders whose POS order id (posOrderId, else
// id) equals it exactly. A cancel ticket is named after its base: the base's
// POS order id without "~canceled"/"~voided" suffixes plus "~voided" (for an
// add-on base: the add-on's own id, stripped, plus "~voided").
//
// Removal entry {"id": text, "quantity": whole number of units to take off,
// 1 when absent}; modification entry {"id": text, "quantity": the line's new
// whole quantity, the entry unusable without it}. A present "id" that is not
// a text, or a present "quantity" that is not a whole number, throws
// FormatError before anything is computed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/order.h"

namespace kds {

struct OrderCancelReconciliationResult {
    // Changed orders that still have lines, in the order of first change, in their last form.
    std::vector<Order> updatedOrders;
    // Orders that lost their last line, in the order they emptied.
    std::vector<std::string> removedOrderIds;
    // Whose header a new cancel ticket copies.
    std::optional<Order> referenceOrder;
    std::vector<OrderItem> voidedItems;

    bool changed() const { return !updatedOrders.empty() || !removedOrderIds.empty() || !voidedItems.empty(); }
    // The whole new active list: `active` (the list the pass ran on) with the
    // updated orders in their slots and the emptied ones taken out. Built on
    // demand, since a board of 250 orders costs more to copy than to change.
    std::vector<Order> ordersAfter(const std::vector<Order>& active) const;
};

class OrderCancelReconciliationService {
public:
    static bool matchesPosOrderId(const Order& order, const std::string& posOrderId);

    Order buildCancelOrder(const KdsDateTime& now, std::vector<OrderItem> lines, const Order& base) const;

    // One voided line per line of quantity other than 0, merged by cancel item key.
    std::vector<OrderItem> mergedVoidedItemsFromOrders(const std::vector<Order>& orders) const;
    std::vector<OrderItem> mergeItems(const std::vector<OrderItem>& existing,
                                      const std::vector<OrderItem>& incoming) const;
    // The cancel item key: combo group, then the untrimmed id, or the content
    // when there is no id (the sync line id plays no part).
    static std::string _itemKey(const OrderItem& item);
    // A copy of `line` standing for `amount` voided units.
    static OrderItem voidedLine(const OrderItem& line, std::int64_t amount);

    OrderCancelReconciliationResult applyRemovedItems(const std::vector<Order>& completed,
                                                      const std::vector<nlohmann::ordered_json>& entries,
                                                      const std::vector<Order>& active,
                                                      const std::string& posOrderId) const;
    // A quantity below 0 takes the line out and voids what the line held, never more.
    OrderCancelReconciliationResult applyModifiedItems(const std::vector<nlohmann::ordered_json>& entries,
                                                       const std::vector<Order>& active,
                                                       const std::string& posOrderId) const;

    // A removal or modification entry's "id" (empty when absent) and
    // "quantity" (none when absent); throws FormatError on a wrong form.
    static std::pair<std::string, std::optional<std::int64_t>> readEntry(const nlohmann::ordered_json& entry);

private:
    static std::string _buildCancelOrderId(const std::string& base);
    static std::string _stripCancelStateSuffixes(std::string text);
    static std::optional<Order> _referenceOrderForPosId(const std::vector<Order>& orders,
                                                        const std::string& posOrderId);
};

} // namespace kds
