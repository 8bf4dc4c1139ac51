#pragma once
// The pure rules of items added to an order after it was sent: the add-on
// ticket they become, or their merge into the base order, and the signature
// by which a re-sent update is recognised. No state.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/order.h"

namespace kds {

// Exactly one of the two.
struct ApplyItemsAddedResult {
    std::optional<Order> mergedOrder;
    std::optional<Order> addOnOrder;
};

class OrderMutationService {
public:
    // The base order with the items merged when `merge` and a base is given;
    // else the add-on ticket "<posOrderId>+<sequence>".
    ApplyItemsAddedResult applyItemsAdded(std::int64_t sequence, const std::optional<Order>& base, bool hasNoteKey,
                                          const std::vector<OrderItem>& items, bool merge,
                                          const std::optional<std::string>& note, const std::string& orderNumber,
                                          const std::string& posOrderId,
                                          const std::optional<std::string>& tableNumber,
                                          const KdsDateTime& now) const;

private:
    static std::vector<OrderItem> _mergeAddedItems(const std::vector<OrderItem>& base,
                                                   const std::vector<OrderItem>& added);
    // Combo group, then the untrimmed id, or the content without an id.
    static std::string _itemKey(const OrderItem& item);
};

// "empty", or the sorted item tokens joined by "~".
std::string _buildAddOnSignature(const std::vector<OrderItem>& items);
// The first of: the base's order number, the metadata's and then the raw
// payload's "order_number", "orderNumber", "display_order_number",
// "displayOrderNumber", that is not blank and no UUID, trimmed; else the POS order id.
std::string _orderNumberForAddOn(const std::optional<Order>& base, const nlohmann::ordered_json& metadata,
                                 const nlohmann::ordered_json& payload, const std::string& posOrderId);
// The metadata has "notes" or "ticket_note" (null and empty values included).
bool _metadataHasNotes(const nlohmann::ordered_json& metadata);
nlohmann::ordered_json _metadataWithoutTicketNotes(const nlohmann::ordered_json& metadata);
// The order with the metadata's table, order number and ticket note.
Order _orderWithMetadata(const Order& order, const nlohmann::ordered_json& metadata);

} // namespace kds
