/*
 * Builds order lines and turns them into a hash, a diagnostic text and JSON, and back. Unlike
 * Order, an item holds its fields directly, so copying one copies its strings and lists. Modifiers
 * and notes are both lists of Modifier and share one pair of conversion helpers. Order calls
 * toJson and fromJson for each of its items, and an exception thrown here passes through to it. A
 * new field must be added to the hash, the text and both JSON directions.
 */
#include "data/models/order_item.h"

#include "core/errors.h"
#include "core/utils/hash_combine.h"
#include "data/models/json_field_reader.h"
#include "data/models/json_field_writer.h"
#include "data/models/record_text.h"

namespace kds {

// remainingQuantity stays empty, which means that the full quantity is still to be made.
OrderItem::OrderItem(std::string id, std::string name, std::int64_t quantity) {
    _fields.id = std::move(id);
    _fields.name = std::move(name);
    _fields.quantity = quantity;
}

// Both copyWith forms end here. The one for expiring items edits the fields in place and moves
// them in, so strings and lists change hands without being copied.
OrderItem::OrderItem(Fields fields) : _fields(std::move(fields)) {}

// Covers the same fields as the defaulted operator==, so equal items hash alike.
std::size_t OrderItem::hash() const {
    const Fields& f = _fields;
    // Differs from the seed in Order::hash, so the two record types start from different values.
    std::size_t seed = 0x4974656D; // "Item"
    hashCombine(seed, f.id);
    hashCombine(seed, f.name);
    hashCombine(seed, f.nameSecondary);
    hashCombine(seed, f.kdsColor);
    hashCombine(seed, f.kitchenRemark);
    hashCombine(seed, f.quantity);
    // Hashed as stored, as equality compares it: with quantity 2, an empty remainder and a
    // remainder of 2 are different items, although both have two left.
    hashCombine(seed, f.remainingQuantity);
    hashCombine(seed, f.modifiers);
    hashCombine(seed, f.notes);
    hashCombine(seed, f.station);
    hashCombine(seed, f.category);
    hashCombine(seed, f.comboParentId);
    hashCombine(seed, f.comboParentName);
    hashCombine(seed, f.syncLineId);
    hashCombine(seed, f.isTakeout);
    hashCombine(seed, f.isVoided);
    hashCombine(seed, f.isCompleted);
    hashCombine(seed, f.receivedAt);
    hashCombine(seed, f.completedBy);
    hashCombine(seed, f.completedAt);
    hashCombine(seed, f.forwardedQuantities);
    return seed;
}

std::string OrderItem::toString() const {
    const Fields& f = _fields;
    RecordText t("OrderItem");
    t.field("id", f.id);
    t.field("name", f.name);
    t.field("nameSecondary", f.nameSecondary);
    t.field("kdsColor", f.kdsColor);
    t.field("kitchenRemark", f.kitchenRemark);
    t.field("quantity", f.quantity);
    t.field("remainingQuantity", f.remainingQuantity);
    t.list("modifiers", f.modifiers);
    t.list("notes", f.notes);
    t.field("station", f.station);
    t.field("category", f.category);
    t.field("comboParentId", f.comboParentId);
    t.field("comboParentName", f.comboParentName);
    t.field("syncLineId", f.syncLineId);
    t.field("isTakeout", f.isTakeout);
    t.field("isVoided", f.isVoided);
    t.field("isCompleted", f.isCompleted);
    t.field("receivedAt", f.receivedAt);
    t.field("completedBy", f.completedBy);
    t.field("completedAt", f.completedAt);
    t.map("forwardedQuantities", f.forwardedQuantities);
    return t.finish();
}

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null.
nlohmann::ordered_json modifiersToJson(const std::vector<Modifier>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Modifier& m : list) out.push_back(m.toJson());
    return out;
}

// The list is optional: without an array the pointer is null and the result is empty, so a missing
// list is written back as []. A bad element throws out of the loop and fails the whole item.
std::vector<Modifier> modifiersFromJson(const JsonFieldReader& r, std::string_view key) {
    std::vector<Modifier> out;
    if (const auto* array = r.objectArray(key, false)) {
        out.reserve(array->size());
        for (const auto& element : *array) out.push_back(Modifier::fromJson(element));
    }
    return out;
}

} // namespace

// The keys mix snake case and camel case. They are the stored spellings and must match those in
// fromJson letter for letter, whatever the C++ field is called.
nlohmann::ordered_json OrderItem::toJson() const {
    const Fields& f = _fields;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["nameSecondary"] = optionalToJson(f.nameSecondary);
    j["kds_color"] = optionalToJson(f.kdsColor);
    j["kitchen_remark"] = optionalToJson(f.kitchenRemark);
    j["quantity"] = f.quantity;
    // An empty remainder is written as null and not filled in with quantity, so that reading it
    // back gives an equal item.
    j["remainingQuantity"] = optionalToJson(f.remainingQuantity);
    j["modifiers"] = modifiersToJson(f.modifiers);
    j["notes"] = modifiersToJson(f.notes);
    j["station"] = optionalToJson(f.station);
    j["category"] = optionalToJson(f.category);
    j["combo_parent_id"] = optionalToJson(f.comboParentId);
    j["combo_parent_name"] = optionalToJson(f.comboParentName);
    j["sync_line_id"] = optionalToJson(f.syncLineId);
    j["is_takeout"] = f.isTakeout;
    j["isVoided"] = f.isVoided;
    j["isCompleted"] = f.isCompleted;
    j["receivedAt"] = optionalToJson(f.receivedAt);
    j["completedBy"] = optionalToJson(f.completedBy);
    j["completedAt"] = optionalToJson(f.completedAt);
    // An explicit object, so an item never forwarded gets {} and not null.
    nlohmann::ordered_json forwarded = nlohmann::ordered_json::object();
    // std::map iterates in key order, so the stations come out sorted by id, whatever order they
    // were added in.
    for (const auto& [station, quantity] : f.forwardedQuantities) forwarded[station] = quantity;
    j["forwardedQuantities"] = std::move(forwarded);
    return j;
}

// Strict about id, name and quantity, lenient about the rest. Everything is gathered in a local
// Fields, so an exception midway leaves no partial item.
OrderItem OrderItem::fromJson(const nlohmann::ordered_json& json) {
    const JsonFieldReader r(json, "Invalid order item JSON");
    Fields f;
    f.id = r.requiredString("id");
    f.name = r.requiredString("name");
    f.nameSecondary = r.optionalString("nameSecondary");
    f.kdsColor = r.optionalString("kds_color");
    f.kitchenRemark = r.optionalString("kitchen_remark");
    f.quantity = r.requiredInt("quantity");
    // Absent and 0 are different: with quantity 3, absent means three left, while 0 means none.
    f.remainingQuantity = r.optionalInt("remainingQuantity");
    f.modifiers = modifiersFromJson(r, "modifiers");
    f.notes = modifiersFromJson(r, "notes");
    f.station = r.optionalString("station");
    f.category = r.optionalString("category");
    f.comboParentId = r.optionalString("combo_parent_id");
    f.comboParentName = r.optionalString("combo_parent_name");
    // The order of the names is their priority. With "sync_line_id" null and "syncLineId" set to
    // "L1" the result is "L1", and toJson then stores it under the first name.
    f.syncLineId = r.optionalStringAlias({"sync_line_id", "syncLineId"});
    // The first name present with a value decides, even if that value is false: "is_takeout" false
    // beside "isTakeout" true reads as false.
    f.isTakeout = r.flagAlias({"is_takeout", "isTakeOut", "isTakeout"}, false);
    f.isVoided = r.flag("isVoided", false);
    f.isCompleted = r.flag("isCompleted", false);
    f.receivedAt = r.optionalDate("receivedAt");
    f.completedBy = r.optionalString("completedBy");
    f.completedAt = r.optionalDate("completedAt");
    f.forwardedQuantities = r.intMap("forwardedQuantities");
    return OrderItem(std::move(f));
}

} // namespace kds
