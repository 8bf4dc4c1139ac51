/*
 * Builds orders and turns them into a hash, a diagnostic text and JSON, and reads them back from
 * JSON. Both constructors end in one shared, constant Record, which copies of the order then point
 * to. The hash, the text and the two JSON directions each list the fields by hand in the order of
 * Fields, so a new field has to be added in all four; equality is defaulted on Fields and picks it
 * up by itself. Items are delegated to OrderItem, which in turn delegates to Modifier.
 */
#include "data/models/order.h"

#include "core/errors.h"
#include "core/utils/hash_combine.h"
#include "data/models/json_field_reader.h"
#include "data/models/json_field_writer.h"
#include "data/models/record_text.h"

namespace kds {

// Whatever is not passed keeps its default from Fields: optional values empty, flags false,
// cancelState none.
Order::Order(std::string id, std::string orderNumber, OrderType type, std::vector<OrderItem> items,
             KdsDateTime createdAt) {
    Fields fields;
    fields.id = std::move(id);
    fields.orderNumber = std::move(orderNumber);
    fields.type = type;
    fields.items = std::move(items);
    fields.createdAt = createdAt;
    // make_shared places the record beside its reference count in one allocation. The record is
    // const because copies of the order share it, and a change through one would show in the
    // others.
    _fields = std::make_shared<const Record>(std::move(fields));
}

// copyWith and fromJson come through here, so an edit gets a new record even when it changes
// nothing: the result still compares equal field by field, but sharesFieldsWith is false.
Order::Order(Fields fields) : _fields(std::make_shared<const Record>(std::move(fields))) {}

// Must agree with operator==, so it may only use what Fields compares. The result is not cached;
// each call goes through the items and the printed texts again.
std::size_t Order::hash() const {
    // Binding to the Fields base leaves out Timing and doneItemTimes, which are derived from these
    // fields and would add nothing.
    const Fields& f = *_fields;
    std::size_t seed = 0x4F72646572; // "Order"
    hashCombine(seed, f.id);
    hashCombine(seed, f.posOrderId);
    hashCombine(seed, f.orderNumber);
    hashCombine(seed, f.type);
    hashCombine(seed, f.items);
    hashCombine(seed, f.createdAt);
    hashCombine(seed, f.startedAt);
    hashCombine(seed, f.completedAt);
    hashCombine(seed, f.isAddOn);
    hashCombine(seed, f.addOnSequence);
    hashCombine(seed, f.parentOrderId);
    hashCombine(seed, f.tableNumber);
    hashCombine(seed, f.customerName);
    hashCombine(seed, f.serverName);
    hashCombine(seed, f.guestCount);
    hashCombine(seed, f.isPriority);
    hashCombine(seed, f.isRush);
    hashCombine(seed, f.cancelState);
    hashCombine(seed, f.notes);
    hashCombine(seed, f.isReprint);
    hashCombine(seed, f.orderSource);
    hashCombine(seed, f.serviceMode);
    hashCombine(seed, f.sourceDeviceId);
    hashCombine(seed, f.printedImageBase64);
    hashCombine(seed, f.printedText);
    hashCombine(seed, f.printedTypeLabel);
    return seed;
}

std::string Order::toString() const {
    const Fields& f = *_fields;
    RecordText t("Order");
    t.field("id", f.id);
    t.field("posOrderId", f.posOrderId);
    t.field("orderNumber", f.orderNumber);
    // Gives the diagnostic form, so dineIn prints as OrderType.dineIn and not as the stored
    // dine_in.
    t.field("type", toDisplayString(f.type));
    t.list("items", f.items);
    t.field("createdAt", f.createdAt);
    t.field("startedAt", f.startedAt);
    t.field("completedAt", f.completedAt);
    t.field("isAddOn", f.isAddOn);
    t.field("addOnSequence", f.addOnSequence);
    t.field("parentOrderId", f.parentOrderId);
    t.field("tableNumber", f.tableNumber);
    t.field("customerName", f.customerName);
    t.field("serverName", f.serverName);
    t.field("guestCount", f.guestCount);
    t.field("isPriority", f.isPriority);
    t.field("isRush", f.isRush);
    t.field("cancelState", toDisplayString(f.cancelState));
    t.field("notes", f.notes);
    t.field("isReprint", f.isReprint);
    t.field("orderSource", f.orderSource);
    t.field("serviceMode", f.serviceMode);
    t.field("sourceDeviceId", f.sourceDeviceId);
    t.field("printedImageBase64", f.printedImageBase64);
    t.field("printedText", f.printedText);
    t.field("printedTypeLabel", f.printedTypeLabel);
    return t.finish();
}

// ordered_json keeps insertion order, so the order of the assignments below is the key order of
// the output.
nlohmann::ordered_json Order::toJson() const {
    const Fields& f = *_fields;
    // Made an array explicitly: a default JSON value is null, and an order without items would
    // then fail the required array check in fromJson.
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const OrderItem& item : f.items) items.push_back(item.toJson());

    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = f.id;
    j["posOrderId"] = optionalToJson(f.posOrderId);
    j["orderNumber"] = f.orderNumber;
    j["type"] = toJsonName(f.type);
    // Moved to avoid a deep copy of the finished array; assigning it here gives the key its place
    // after "type".
    j["items"] = std::move(items);
    j["createdAt"] = f.createdAt.toIsoString();
    j["startedAt"] = optionalToJson(f.startedAt);
    j["completedAt"] = optionalToJson(f.completedAt);
    j["isAddOn"] = f.isAddOn;
    j["addOnSequence"] = optionalToJson(f.addOnSequence);
    j["parentOrderId"] = optionalToJson(f.parentOrderId);
    j["tableNumber"] = optionalToJson(f.tableNumber);
    j["customerName"] = optionalToJson(f.customerName);
    j["serverName"] = optionalToJson(f.serverName);
    j["guestCount"] = optionalToJson(f.guestCount);
    j["isPriority"] = f.isPriority;
    j["isRush"] = f.isRush;
    j["cancelState"] = toJsonName(f.cancelState);
    j["notes"] = optionalToJson(f.notes);
    j["isReprint"] = f.isReprint;
    j["orderSource"] = optionalToJson(f.orderSource);
    j["serviceMode"] = optionalToJson(f.serviceMode);
    j["sourceDeviceId"] = optionalToJson(f.sourceDeviceId);
    j["printedImageBase64"] = optionalToJson(f.printedImageBase64);
    j["printedText"] = optionalToJson(f.printedText);
    j["printedTypeLabel"] = optionalToJson(f.printedTypeLabel);
    return j;
}

// Fields are read in order and the first failure throws, so a missing "id" is reported before an
// unknown "type". Everything is collected in a local Fields, and no Order exists until the last
// line.
Order Order::fromJson(const nlohmann::ordered_json& json) {
    const JsonFieldReader r(json, "Invalid order JSON");
    Fields f;
    f.id = r.requiredString("id");
    f.posOrderId = r.optionalString("posOrderId");
    f.orderNumber = r.requiredString("orderNumber");

    // The true makes the field required, which is what allows the dereference without a check. A
    // missing type is an error and does not become unspecified, although that is the default in
    // Fields.
    const std::string typeName = *r.enumName("type", true);
    const auto type = orderTypeFromJsonName(typeName);
    // fail has to throw, since the next line dereferences type. Matching is exact: "dine_in" is
    // accepted, "Dine_In" ends here.
    if (!type) r.fail("unknown \"type\" value \"" + typeName + "\"");
    f.type = *type;

    // Required as well, so the pointer is used without a null check, unlike in modifiersFromJson.
    // An empty array is accepted and gives an order with no items.
    const auto* items = r.objectArray("items", true);
    f.items.reserve(items->size());
    // An exception from one item leaves the loop and rejects the whole order; bad items are not
    // skipped.
    for (const auto& element : *items) f.items.push_back(OrderItem::fromJson(element));

    f.createdAt = r.requiredDate("createdAt");
    f.startedAt = r.optionalDate("startedAt");
    f.completedAt = r.optionalDate("completedAt");
    f.isAddOn = r.flag("isAddOn", false);
    f.addOnSequence = r.optionalInt("addOnSequence");
    f.parentOrderId = r.optionalString("parentOrderId");
    f.tableNumber = r.optionalString("tableNumber");
    f.customerName = r.optionalString("customerName");
    f.serverName = r.optionalString("serverName");
    f.guestCount = r.optionalInt("guestCount");
    f.isPriority = r.flag("isPriority", false);
    f.isRush = r.flag("isRush", false);
    // Absence leaves the default none, but a name that is present must be known: "canceled" is
    // read, while "cancelled" fails the order.
    if (const auto name = r.enumName("cancelState", false)) {
        const auto state = cancelStateFromJsonName(*name);
        if (!state) r.fail("unknown \"cancelState\" value \"" + *name + "\"");
        f.cancelState = *state;
    }
    f.notes = r.optionalString("notes");
    f.isReprint = r.flag("isReprint", false);
    f.orderSource = r.optionalString("orderSource");
    f.serviceMode = r.optionalString("serviceMode");
    f.sourceDeviceId = r.optionalString("sourceDeviceId");
    f.printedImageBase64 = r.optionalString("printedImageBase64");
    f.printedText = r.optionalString("printedText");
    f.printedTypeLabel = r.optionalString("printedTypeLabel");
    return Order(std::move(f));
}

} // namespace kds
