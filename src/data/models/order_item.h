#pragma once
// One line of an order: an immutable value.
//
// JSON form (keys in this order, every key always written, absent as null):
//   "id", "name", "nameSecondary", "kds_color", "kitchen_remark", "quantity",
//   "remainingQuantity", "modifiers", "notes", "station", "category",
//   "combo_parent_id", "combo_parent_name", "sync_line_id", "is_takeout",
//   "isVoided", "isCompleted", "receivedAt", "completedBy", "completedAt",
//   "forwardedQuantities"
// Older spellings still read: "syncLineId" (when "sync_line_id" is absent or
// null) and "isTakeOut"/"isTakeout" (the first of "is_takeout", "isTakeOut",
// "isTakeout" that is present and not null). Written back under the keys above.
//
// Changes go through copyWith with an edit function, which can also clear an
// optional field: item.copyWith([](OrderItem::Fields& f) { f.completedAt.reset(); }).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/modifier.h"
#include "data/models/order_enums.h"

namespace kds {

class OrderItem {
public:
    // Declaration order; designated initialisers work:
    // OrderItem(OrderItem::Fields{.id = "i1", .name = "Burger", .quantity = 2}).
    // quantity is required in JSON; the struct defaults it to 1 for convenience.
    struct Fields {
        std::string id;
        std::string name;
        std::optional<std::string> nameSecondary;
        std::optional<std::string> kdsColor;
        std::optional<std::string> kitchenRemark;
        std::int64_t quantity = 1;
        // None means: equal to quantity.
        std::optional<std::int64_t> remainingQuantity;
        std::vector<Modifier> modifiers;
        std::vector<Modifier> notes;
        std::optional<std::string> station;
        std::optional<std::string> category;
        std::optional<std::string> comboParentId;
        std::optional<std::string> comboParentName;
        std::optional<std::string> syncLineId;
        bool isTakeout = false;
        bool isVoided = false;
        bool isCompleted = false;
        std::optional<KdsDateTime> receivedAt;
        // Device id of the station that completed the item.
        std::optional<std::string> completedBy;
        std::optional<KdsDateTime> completedAt;
        // Sending station id -> total quantity that station has forwarded so far.
        std::map<std::string, std::int64_t> forwardedQuantities;

        bool operator==(const Fields&) const = default;
    };

    OrderItem(std::string id, std::string name, std::int64_t quantity);
    explicit OrderItem(Fields fields);

    const std::string& id() const { return _fields.id; }
    const std::string& name() const { return _fields.name; }
    const std::optional<std::string>& nameSecondary() const { return _fields.nameSecondary; }
    const std::optional<std::string>& kdsColor() const { return _fields.kdsColor; }
    const std::optional<std::string>& kitchenRemark() const { return _fields.kitchenRemark; }
    std::int64_t quantity() const { return _fields.quantity; }
    std::optional<std::int64_t> remainingQuantity() const { return _fields.remainingQuantity; }
    const std::vector<Modifier>& modifiers() const { return _fields.modifiers; }
    const std::vector<Modifier>& notes() const { return _fields.notes; }
    const std::optional<std::string>& station() const { return _fields.station; }
    const std::optional<std::string>& category() const { return _fields.category; }
    const std::optional<std::string>& comboParentId() const { return _fields.comboParentId; }
    const std::optional<std::string>& comboParentName() const { return _fields.comboParentName; }
    const std::optional<std::string>& syncLineId() const { return _fields.syncLineId; }
    bool isTakeout() const { return _fields.isTakeout; }
    bool isVoided() const { return _fields.isVoided; }
    bool isCompleted() const { return _fields.isCompleted; }
    const std::optional<KdsDateTime>& receivedAt() const { return _fields.receivedAt; }
    const std::optional<std::string>& completedBy() const { return _fields.completedBy; }
    const std::optional<KdsDateTime>& completedAt() const { return _fields.completedAt; }
    const std::map<std::string, std::int64_t>& forwardedQuantities() const { return _fields.forwardedQuantities; }
    const Fields& fields() const { return _fields; }

    template <typename Edit>
    OrderItem copyWith(Edit&& edit) const& {
        Fields next = _fields;
        edit(next);
        return OrderItem(std::move(next));
    }
    // The same from an item nobody needs any more: edits its fields in place
    // instead of copying them.
    template <typename Edit>
    OrderItem copyWith(Edit&& edit) && {
        edit(_fields);
        return OrderItem(std::move(_fields));
    }

    bool operator==(const OrderItem&) const = default;
    std::size_t hash() const;
    // "OrderItem(id: i1, name: Burger, ...)"
    std::string toString() const;

    nlohmann::ordered_json toJson() const;
    // Throws FormatError ("Invalid order item JSON: ..."); a bad modifier fails the item.
    static OrderItem fromJson(const nlohmann::ordered_json& json);

    // remainingQuantity when present, else quantity.
    std::int64_t effectiveRemainingQuantity() const;
    // At least one left to make and not voided.
    bool isOutstanding() const;
    // The name in the chosen language; falls back to the other one, then to
    // "(Unnamed Item)".
    std::string displayName(LanguageMode mode) const;

private:
    Fields _fields;
};

} // namespace kds

template <>
struct std::hash<kds::OrderItem> {
    std::size_t operator()(const kds::OrderItem& value) const noexcept { return value.hash(); }
};
