#pragma once
// Reading of an order-update payload (ORDER_UPDATE, and the rush map the
// point-of-sale link builds for ORDER_RUSH) into the plan the engine applies.
//
// Payload, root keys: "order_id" (text; absent or null: no plan, no error),
// "type" (any; "rush" means the update carries a rush flag), "is_rush"
// (boolean, read only for a rush; absent or null: false), "changes" (object;
// absent or null: no changes). Keys of "changes": "items_added" and
// "items_note_updated" (lists of item objects, read like the items of a new
// order but with any integer quantity), "items_removed" and "items_modified"
// (lists of objects, kept as they are for the cancel rules), "order_metadata"
// (object; any other form counts as empty), "add_on_sequence" else
// "addOnSequence" (a positive integer, a number truncated, or a decimal text;
// anything else none). An "items_modified" entry whose "content" is an object
// and whose "quantity" is a number above 0 is also a content replacement: its
// content read as an item with the entry's "id". Every other wrong form throws
// FormatError and nothing of the update applies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/models/order_item.h"

namespace kds {

struct OrderUpdateDispatchPlan {
    // "order_id" as sent, not trimmed.
    std::string orderId;
    // Set only for a rush update.
    std::optional<bool> isRush;
    std::vector<OrderItem> itemsAdded;
    std::vector<OrderItem> itemsNoteUpdated;
    std::vector<OrderItem> contentReplacements;
    std::vector<nlohmann::ordered_json> itemsRemoved;
    std::vector<nlohmann::ordered_json> itemsModified;
    // Always an object.
    nlohmann::ordered_json orderMetadata = nlohmann::ordered_json::object();
    std::optional<std::int64_t> addOnSequence;
};

class OrderUpdateDispatchService {
public:
    // None when "order_id" is absent or null; throws FormatError on a wrong form.
    std::optional<OrderUpdateDispatchPlan> parse(const nlohmann::ordered_json& payload) const;

private:
    static OrderItem _parseUpdateItem(const nlohmann::ordered_json& itemObject, const std::string& orderId);
    // An integer as it is, another number truncated toward zero, a decimal
    // text; none when absent, unreadable or below 1.
    static std::optional<std::int64_t> _readOptionalPositiveInt(const nlohmann::ordered_json& value);
};

// The text of a metadata value: a text trimmed, a number as JSON writes it
// ("12", "12.5"), anything else as its JSON text; none when the key is absent,
// null or the result is blank.
std::optional<std::string> _metadataText(const nlohmann::ordered_json& metadata, const std::string& key);

} // namespace kds
