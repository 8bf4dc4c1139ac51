/*
 * Turns items added to a sent order into either a changed copy of the base order or a ticket of
 * its own. Items are paired by a shared key when merging, while the signature reduces a whole list
 * of items to one comparable text. The metadata helpers choose an order number and carry table,
 * number and note over to an order. Notes need care throughout: a key that is present without a
 * value clears the note, while a missing key leaves it alone.
 */
#include "services/orders/order_mutation_service.h"

#include <algorithm>

#include "core/utils/text_normalize.h"
#include "services/orders/order_cancel_reconciliation_service.h"
#include "services/orders/order_cleanup_service.h"
#include "services/orders/order_service.h"
#include "services/orders/order_update_dispatch_service.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Entries are joined by "|" in list order, so the same modifiers in another order give another
// text. Notes use the display name of their type and leave out the quantity. The last colon stays
// even without a secondary text, which keeps the fields in fixed places.
std::string joined(const std::vector<Modifier>& list, bool asNote) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Modifier& m = list[i];
        if (i > 0) out += '|';
        if (asNote) {
            out += toDisplayString(m.type());
        } else {
            out += toJsonName(m.type());
            out += ':';
            out += std::to_string(m.quantity());
        }
        out += ':';
        out += m.text();
        out += ':';
        if (m.textSecondary()) out += *m.textSecondary();
    }
    return out;
}

// A value that is not a string comes back as its JSON text, so the number 42 gives "42". Blank
// strings are returned as they are; the caller trims and skips them.
std::optional<std::string> payloadText(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

// Shares the key of the cancel reconciliation, so that added and cancelled items are told apart by
// the same rule.
std::string OrderMutationService::_itemKey(const OrderItem& item) { return OrderCancelReconciliationService::_itemKey(item); }

std::vector<OrderItem> OrderMutationService::_mergeAddedItems(const std::vector<OrderItem>& base,
                                                              const std::vector<OrderItem>& added) {
    std::vector<OrderItem> merged = base;
    for (const OrderItem& in : added) {
        const std::string key = _itemKey(in);
        // Searches the merged list rather than the base, so two added items with the same key also
        // end up as one line.
        auto found = std::find_if(merged.begin(), merged.end(), [&](const OrderItem& l) { return _itemKey(l) == key; });
        if (found == merged.end()) {
            // The amount is read from the incoming item before the copy and written out, so the
            // completion flag agrees with it.
            const std::int64_t remaining = in.effectiveRemainingQuantity();
            merged.push_back(in.copyWith([&](OrderItem::Fields& f) {
                f.remainingQuantity = remaining;
                f.isCompleted = remaining == 0;
            }));
            continue;
        }
        // Only the added units become open work: quantity 2 with 0 left plus 1 more gives quantity
        // 3 with 1 left, and the line is no longer complete. A negative combined quantity makes
        // clampQuantity throw.
        const std::int64_t quantity = found->quantity() + in.quantity();
        const std::int64_t remaining = clampQuantity(found->effectiveRemainingQuantity() + in.quantity(), quantity);
        *found = found->copyWith([&](OrderItem::Fields& f) {
            f.quantity = quantity;
            f.remainingQuantity = remaining;
            f.isCompleted = remaining == 0;
        });
    }
    return merged;
}

ApplyItemsAddedResult OrderMutationService::applyItemsAdded(std::int64_t sequence, const std::optional<Order>& base,
                                                            bool hasNoteKey, const std::vector<OrderItem>& items,
                                                            bool merge, const std::optional<std::string>& note,
                                                            const std::string& orderNumber,
                                                            const std::string& posOrderId,
                                                            const std::optional<std::string>& tableNumber,
                                                            const KdsDateTime& now) const {
    // A merge asked for without a base falls through to the add-on ticket.
    if (merge && base) {
        return {base->copyWith([&](Order::Fields& f) {
                    f.items = _mergeAddedItems(base->items(), items);
                    // An absent note with the key present clears the base's note.
                    if (hasNoteKey) f.notes = note;
                }),
                std::nullopt};
    }
    // May be null. The fields below then fall back to dine-in, no rush or priority, and no parent.
    const Order* b = base ? &*base : nullptr;
    // For POS order "A7" and sequence 2 the id is "A7+2". The table comes from the argument alone,
    // not from the base, and the ticket starts uncancelled even when the base was cancelled.
    return {std::nullopt, Order(Order::Fields{
                              .id = posOrderId + "+" + std::to_string(sequence),
                              .posOrderId = posOrderId,
                              .orderNumber = orderNumber,
                              .type = b ? b->type() : OrderType::dineIn,
                              .items = items,
                              .createdAt = now,
                              .isAddOn = true,
                              .addOnSequence = sequence,
                              .parentOrderId = b ? std::optional<std::string>(b->id()) : std::nullopt,
                              .tableNumber = tableNumber,
                              .customerName = b ? b->customerName() : std::nullopt,
                              .serverName = b ? b->serverName() : std::nullopt,
                              .guestCount = b ? b->guestCount() : std::nullopt,
                              .isPriority = b ? b->isPriority() : false,
                              .isRush = b ? b->isRush() : false,
                              .cancelState = CancelState::none,
                              .notes = hasNoteKey ? note : (b ? b->notes() : std::nullopt),
                              .isReprint = false,
                              .sourceDeviceId = b ? b->sourceDeviceId() : std::nullopt,
                          })};
}

std::string _buildAddOnSignature(const std::vector<OrderItem>& items) {
    if (items.empty()) return "empty";
    std::vector<std::string> tokens;
    tokens.reserve(items.size());
    for (const OrderItem& item : items) {
        // The quantity is part of the token, so the same dish sent with another amount gives
        // another signature.
        tokens.push_back(OrderService::_itemKey(item) + ":" + std::to_string(item.quantity()) + ":" +
                         joined(item.modifiers(), false) + ":" + joined(item.notes(), true));
    }
    // Sorting makes the signature independent of the order in which the items were sent.
    std::sort(tokens.begin(), tokens.end());
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) out += '~';
        out += tokens[i];
    }
    return out;
}

namespace {
// 8-4-4-4-12 hexadecimal digits, any case, after trimming.
bool _looksLikeUuid(const std::string& text) {
    const std::string_view t = trimText(text);
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The dashes follow from the group lengths: 8, then 8+1+4 = 13, then 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !isHex(t[i])) return false;
    }
    return true;
}
} // namespace

std::string _orderNumberForAddOn(const std::optional<Order>& base, const Json& metadata, const Json& payload,
                                 const std::string& posOrderId) {
    static const char* const kKeys[] = {"order_number", "orderNumber", "display_order_number", "displayOrderNumber"};
    std::vector<std::optional<std::string>> candidates;
    // The order of insertion is the order of preference, because the loop below returns the first
    // usable candidate.
    candidates.push_back(base ? std::optional<std::string>(base->orderNumber()) : std::nullopt);
    for (const char* key : kKeys) candidates.push_back(_metadataText(metadata, key));
    for (const char* key : kKeys) candidates.push_back(payloadText(payload, key));
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        const std::string_view trimmed = trimText(*candidate);
        if (!trimmed.empty() && !_looksLikeUuid(std::string(trimmed))) return std::string(trimmed);
    }
    // The last resort is returned as given, without trimming or the UUID test.
    return posOrderId;
}

bool _metadataHasNotes(const Json& metadata) {
    return metadata.is_object() && (metadata.contains("notes") || metadata.contains("ticket_note"));
}

Json _metadataWithoutTicketNotes(const Json& metadata) {
    // Anything but an object becomes an empty object, on which the erase calls do nothing; the
    // caller's metadata is left unchanged.
    Json out = metadata.is_object() ? metadata : Json::object();
    out.erase("notes");
    out.erase("ticket_note");
    return out;
}

Order _orderWithMetadata(const Order& order, const Json& metadata) {
    auto table = _metadataText(metadata, "table_number");
    if (!table) table = _metadataText(metadata, "tableNumber");
    auto number = _metadataText(metadata, "order_number");
    if (!number) number = _metadataText(metadata, "orderNumber");
    const bool noteKey = _metadataHasNotes(metadata);
    // The note key is tested separately from its text, since a null note is still a change to
    // apply.
    if (!table && !number && !noteKey) return order;
    // "notes" wins over "ticket_note". When neither yields a text, the copy below clears the
    // order's note.
    auto note = _metadataText(metadata, "notes");
    if (!note) note = _metadataText(metadata, "ticket_note");
    return order.copyWith([&](Order::Fields& f) {
        if (table) f.tableNumber = table;
        if (number) f.orderNumber = *number;
        // A cancel card keeps the note of what it cancelled.
        if (noteKey && order.cancelState() == CancelState::none) f.notes = note;
    });
}

} // namespace kds
