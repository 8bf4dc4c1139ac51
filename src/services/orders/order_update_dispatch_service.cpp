/*
 * Reads an order-update payload step by step into one plan and throws on the first wrong form it
 * meets, so a caller gets a complete plan or nothing. parse checks the order id first because the
 * later error messages name it, then reads the rush flag, the lists under "changes", the metadata
 * and the add-on sequence. Content replacements come last, since they are derived from the
 * modified entries already stored in the plan. _metadataText is a separate reader for single
 * metadata values.
 */
#include "services/orders/order_update_dispatch_service.h"

#include "core/errors.h"
#include "core/utils/text_normalize.h"
#include "services/pos/pos_order_reader.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& orderId, const std::string& what) {
    throw FormatError("Invalid order update \"" + orderId + "\": " + what);
}

// nullptr for a key that is missing or null (also when `object` is no object).
const Json* present(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The elements of a list of objects; empty when absent.
std::vector<const Json*> objectList(const Json& changes, const char* key, const std::string& orderId) {
    // The pointers refer into `changes`, which has to stay alive and unchanged while the result is
    // used.
    std::vector<const Json*> out;
    const Json* list = present(changes, key);
    if (!list) return out;
    if (!list->is_array()) fail(orderId, std::string("\"") + key + "\" must be a list");
    for (const auto& element : *list) {
        if (!element.is_object()) fail(orderId, std::string("every element of \"") + key + "\" must be an object");
        out.push_back(&element);
    }
    return out;
}

} // namespace

std::optional<std::int64_t> OrderUpdateDispatchService::_readOptionalPositiveInt(const Json& value) {
    const auto number = _readLenientInteger(value);
    if (!number || *number < 1) return std::nullopt;
    return number;
}

OrderItem OrderUpdateDispatchService::_parseUpdateItem(const Json& itemObject, const std::string& orderId) {
    return _parseOrderItem(itemObject, orderId, true);
}

std::optional<OrderUpdateDispatchPlan> OrderUpdateDispatchService::parse(const Json& payload) const {
    if (!payload.is_object()) throw FormatError("Invalid order update: the payload must be an object");
    const Json* orderId = present(payload, "order_id");
    if (!orderId) return std::nullopt;
    if (!orderId->is_string()) throw FormatError("Invalid order update: \"order_id\" must be a text");

    OrderUpdateDispatchPlan plan;
    plan.orderId = orderId->get<std::string>();
    const std::string& id = plan.orderId;

    // A "type" that is missing or not a text is passed over and leaves isRush unset, which differs
    // from a rush without a flag (false).
    const auto type = payload.find("type");
    if (type != payload.end() && type->is_string() && type->get_ref<const std::string&>() == "rush") {
        const Json* rush = present(payload, "is_rush");
        if (rush && !rush->is_boolean()) fail(id, "\"is_rush\" must be a boolean");
        plan.isRush = rush ? rush->get<bool>() : false;
    }

    const Json* changesValue = present(payload, "changes");
    if (changesValue && !changesValue->is_object()) fail(id, "\"changes\" must be an object");
    const Json changes = changesValue ? *changesValue : Json::object();

    for (const Json* element : objectList(changes, "items_added", id)) {
        plan.itemsAdded.push_back(_parseUpdateItem(*element, id));
    }
    for (const Json* element : objectList(changes, "items_note_updated", id)) {
        plan.itemsNoteUpdated.push_back(_parseUpdateItem(*element, id));
    }
    for (const Json* element : objectList(changes, "items_removed", id)) plan.itemsRemoved.push_back(*element);
    for (const Json* element : objectList(changes, "items_modified", id)) plan.itemsModified.push_back(*element);

    if (const Json* metadata = present(changes, "order_metadata"); metadata && metadata->is_object()) {
        plan.orderMetadata = *metadata;
    }

    // The alias is tried only when the first key is absent or null. An "add_on_sequence" of 0 next
    // to an "addOnSequence" of 3 gives none, not 3.
    if (const Json* sequence = present(changes, "add_on_sequence")) {
        plan.addOnSequence = _readOptionalPositiveInt(*sequence);
    } else if (const Json* alias = present(changes, "addOnSequence")) {
        plan.addOnSequence = _readOptionalPositiveInt(*alias);
    }

    for (const Json& entry : plan.itemsModified) {
        const auto content = entry.find("content");
        if (content == entry.end() || !content->is_object()) continue;
        const Json* quantity = present(entry, "quantity");
        // Checked before get<double>, which would throw the JSON library's own error on a text
        // instead of a FormatError. A quantity of 0.5 passes the next test, while 0 or a missing
        // one makes no replacement.
        if (quantity && !quantity->is_number()) fail(id, "\"quantity\" of a modified item must be a number");
        if (!quantity || quantity->get<double>() <= 0) continue;
        // Works on a copy, so the entry in itemsModified keeps its content as sent.
        Json item = *content;
        const auto entryId = entry.find("id");
        // The entry's id replaces one inside the content; without an entry id the item gets null
        // rather than the content's own id.
        item["id"] = entryId == entry.end() ? Json() : *entryId;
        plan.contentReplacements.push_back(_parseUpdateItem(item, id));
    }
    return plan;
}

std::optional<std::string> _metadataText(const Json& metadata, const std::string& key) {
    const Json* value = present(metadata, key.c_str());
    if (!value) return std::nullopt;
    // Numbers keep the form the JSON gave them: 12 stays "12", 12.5 "12.5".
    const std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    const auto trimmed = trimText(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace kds
