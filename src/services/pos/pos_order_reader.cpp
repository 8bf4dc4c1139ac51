/*
 * Turns one JSON order object into an Order, together with its items, modifiers and notes.
 * _parseOrder drives the work: it reads the id first so that later errors can name the order, then
 * calls _parseOrderItem per element, which in turn calls _parseModifier and _parseNote. Each of
 * these wraps its object in a PayloadReader, whose typed reads throw FormatError on a value of the
 * wrong kind, while the free _read functions turn odd values into a default. A record is built
 * last, from finished parts, and no state outlives a call.
 */
#include "services/pos/pos_order_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/utils/text_normalize.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

// 100,000,000 days in milliseconds: the widest creation time accepted.
constexpr std::int64_t kMaxCreatedAtMillis = 100'000'000LL * 24 * 60 * 60 * 1000;

// Strict typed reads of one payload object; every failure names the order.
class PayloadReader {
public:
    // The reader keeps references to the object and the id, so both must outlive it. The check may
    // call fail because the members are already set when the constructor body runs.
    PayloadReader(const Json& object, const std::string& orderId, std::string_view what)
        : _object(object), _orderId(orderId) {
        if (!object.is_object()) fail(std::string(what) + " must be an object");
    }

    // nullptr for a missing or null key.
    const Json* find(std::string_view key) const {
        const auto it = _object.find(key);
        if (it == _object.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // The first of the keys that is present and not null.
    const Json* findFirst(std::initializer_list<std::string_view> keys) const {
        for (const auto key : keys) {
            if (const auto* value = find(key)) return value;
        }
        return nullptr;
    }

    std::optional<std::string> text(std::string_view key) const {
        const auto* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) fail(quoted(key) + " must be a text");
        return value->get<std::string>();
    }

    // Only a missing or null first key leads to the alias. A first key of the wrong kind, such as
    // 5, fails even when the alias holds a good text.
    std::optional<std::string> textAlias(std::string_view key, std::string_view alias) const {
        return find(key) ? text(key) : text(alias);
    }

    std::optional<std::int64_t> integer(std::string_view key) const {
        const auto* value = find(key);
        if (!value) return std::nullopt;
        // is_number_integer is also true for unsigned values, so the second test leaves only the
        // signed ones. Parsed JSON stores -4 as signed and 4 as unsigned, which sends 4 to the
        // next branch.
        if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
        // The limit is compared as unsigned before the cast, because 9223372036854775808 does not
        // fit int64. Such a value falls through to the failure below, as do 2.0, "2" and true.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value->get<std::uint64_t>());
        }
        fail(quoted(key) + " must be an integer");
    }

    bool boolean(std::string_view key) const {
        const auto* value = find(key);
        if (!value) return false;
        if (!value->is_boolean()) fail(quoted(key) + " must be a boolean");
        return value->get<bool>();
    }

    // The elements of a list of objects; empty when absent.
    std::vector<const Json*> objectList(std::string_view key) const {
        std::vector<const Json*> out;
        const auto* value = find(key);
        if (!value) return out;
        if (!value->is_array()) fail(quoted(key) + " must be a list");
        out.reserve(value->size());
        for (const auto& element : *value) {
            if (!element.is_object()) fail("every element of " + quoted(key) + " must be an object");
            // The pointers refer into the payload, so they hold only while it lives unchanged.
            out.push_back(&element);
        }
        return out;
    }

    [[noreturn]] void fail(const std::string& what) const { throw FormatError(orderContext(_orderId) + what); }

    static std::string orderContext(const std::string& orderId) {
        return orderId.empty() ? "Invalid point-of-sale order: " : "Invalid point-of-sale order \"" + orderId + "\": ";
    }

private:
    static std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

    const Json& _object;
    const std::string& _orderId;
};

// A decimal integer with an optional sign and nothing else (after trimming).
std::optional<std::int64_t> parseIntegerText(std::string_view text) {
    text = trimText(text);
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // std::from_chars takes a leading minus but no plus, which is why the plus is removed by hand.
    // Without the second test "+-5" would then be read as -5.
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Stopping early means stray characters, so "12a" and "2.5" give none; a number beyond int64
    // is reported through ec.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A JSON integer as int64, or none when it is not one or does not fit.
std::optional<std::int64_t> jsonInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Both limits are inclusive: 8,640,000,000,000,000 passes and one more throws. No id is known
// here, so _parseOrder replaces the message with one that names the order.
KdsDateTime fromCheckedMillis(std::int64_t millis) {
    if (millis > kMaxCreatedAtMillis || millis < -kMaxCreatedAtMillis) {
        throw FormatError("Invalid point-of-sale order: creation time " + std::to_string(millis) +
                          " ms lies out of range");
    }
    return KdsDateTime::fromMillisSinceEpoch(millis);
}

} // namespace

// The match is exact, so "Pickup" gives dineIn. The fallback also covers "dine_in".
OrderType _parseOrderType(const std::optional<std::string>& text) {
    if (!text) return OrderType::dineIn;
    if (*text == "pickup") return OrderType::pickup;
    if (*text == "delivery") return OrderType::delivery;
    if (*text == "curbside") return OrderType::curbside;
    if (*text == "drive_thru") return OrderType::driveThru;
    return OrderType::dineIn;
}

ModifierType _parseModifierType(const std::optional<std::string>& text) {
    if (!text) return ModifierType::normal;
    if (*text == "addition") return ModifierType::addition;
    if (*text == "removal") return ModifierType::removal;
    if (*text == "warning") return ModifierType::warning;
    if (*text == "alert") return ModifierType::alert;
    return ModifierType::normal;
}

KdsDateTime _parseCreatedAt(const Json& value, const KdsDateTime& now) {
    if (const auto integer = jsonInteger(value)) return fromCheckedMillis(*integer);
    // jsonInteger gives none for an unsigned value above the int64 limit. Without this branch such
    // a number would reach the end and quietly become now.
    if (value.is_number_unsigned()) {
        throw FormatError("Invalid point-of-sale order: creation time " + value.dump() + " ms lies out of range");
    }
    if (value.is_number_float()) {
        const double rounded = std::round(value.get<double>());
        // The range is checked before the cast because converting a double outside int64 is
        // undefined. NaN needs the finite test, since it compares false with the limit.
        if (!std::isfinite(rounded) || std::fabs(rounded) > static_cast<double>(kMaxCreatedAtMillis)) {
            throw FormatError("Invalid point-of-sale order: creation time " + value.dump() + " ms lies out of range");
        }
        return fromCheckedMillis(static_cast<std::int64_t>(rounded));
    }
    if (value.is_string()) {
        const auto text = trimText(value.get_ref<const std::string&>());
        if (text.empty()) return now;
        // Integers are tried before dates, so "20240115" means 20,240,115 ms, about five and a
        // half hours after the epoch, and not a day in January.
        if (const auto millis = parseIntegerText(text)) return fromCheckedMillis(*millis);
        if (const auto parsed = KdsDateTime::parse(text)) return *parsed;
        return now;
    }
    return now;
}

bool _readBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto text = trimLower(value.get_ref<const std::string&>());
        return text == "true" || text == "1" || text == "yes" || text == "y";
    }
    return false;
}

std::optional<std::string> _readOptionalString(const Json& value) {
    if (value.is_null()) return std::nullopt;
    // dump would put quotes around a text, so texts are taken directly; 5 becomes "5". The named
    // string keeps the characters alive while trimmed is in use.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const auto trimmed = trimText(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::int64_t> _readLenientInteger(const Json& value) {
    if (const auto integer = jsonInteger(value)) return integer;
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // The bound lies just under the int64 maximum of about 9.22e18, so the cast cannot
        // overflow. 2.9 gives 2, although the text "2.5" gives none below.
        if (std::isfinite(truncated) && std::fabs(truncated) < 9.2e18) return static_cast<std::int64_t>(truncated);
        return std::nullopt;
    }
    if (value.is_string()) return parseIntegerText(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::int64_t _readQuantity(const Json& value) {
    const auto quantity = _readLenientInteger(value);
    // 0, -3 and "abc" all give 1, and so does 0.5, which is truncated to 0 first.
    return quantity && *quantity > 0 ? *quantity : 1;
}

std::optional<std::string> readSecondaryText(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {"name2", "name_secondary", "text2", "text_secondary"}) {
        const auto value = object.find(key);
        // A value of another kind is skipped without an error, and a blank one also lets the next
        // key have its turn: name2 " " with text2 "Rice" gives "Rice".
        if (value == object.end() || !value->is_string()) continue;
        const auto text = trimText(value->get_ref<const std::string&>());
        if (!text.empty()) return std::string(text);
    }
    return std::nullopt;
}

Modifier _parseModifier(const Json& modifierObject, const std::string& orderId) {
    const PayloadReader reader(modifierObject, orderId, "a modifier");
    // Bypasses reader.integer, so a modifier with quantity "2" is accepted while an item with it
    // fails the order.
    const auto* quantity = reader.find("quantity");
    return Modifier(Modifier::Fields{
        .id = reader.text("id").value_or(""),
        .text = reader.text("text").value_or(""),
        .textSecondary = readSecondaryText(modifierObject),
        .quantity = quantity ? _readQuantity(*quantity) : 1,
        .type = _parseModifierType(reader.text("type")),
        .inferTypeFromText = true,
    });
}

std::optional<Modifier> _parseNote(const Json& noteObject, const std::string& orderId) {
    const PayloadReader reader(noteObject, orderId, "a note");
    auto id = reader.text("id").value_or("");
    auto text = reader.text("text").value_or("");
    auto secondary = readSecondaryText(noteObject).value_or("");
    // The text is trimmed only for this test and stored as it came. The id has been read by now,
    // so a blank note whose id is a number still fails the order.
    if (trimText(text).empty() && secondary.empty()) return std::nullopt;
    return Modifier(Modifier::Fields{
        .id = std::move(id),
        .text = std::move(text),
        .textSecondary = std::move(secondary),
        .quantity = 1,
        .type = ModifierType::normal,
        .inferTypeFromText = true,
    });
}

OrderItem _parseOrderItem(const Json& itemObject, const std::string& orderId, bool acceptAnyQuantity) {
    const PayloadReader reader(itemObject, orderId, "an item");
    auto id = reader.text("id").value_or("");
    const auto quantity = reader.integer("quantity").value_or(1);
    // Below this check quantity is above 0 unless the caller accepts any. _parseOrder does not, so
    // one item with 0 rejects the whole order.
    if (quantity <= 0 && !acceptAnyQuantity) {
        reader.fail("item \"" + id + "\" has quantity " + std::to_string(quantity));
    }
    std::vector<Modifier> modifiers;
    for (const auto* element : reader.objectList("modifiers")) modifiers.push_back(_parseModifier(*element, orderId));
    std::vector<Modifier> notes;
    for (const auto* element : reader.objectList("notes")) {
        if (auto note = _parseNote(*element, orderId)) notes.push_back(std::move(*note));
    }
    const auto* syncLineId = reader.findFirst({"sync_line_id", "syncLineId"});
    // The first key present wins even when it holds false: is_takeout false with isTakeOut true
    // gives false.
    const auto* takeout = reader.findFirst({"is_takeout", "isTakeOut", "isTakeout"});
    const auto* kdsColor = reader.find("kds_color");
    const auto* kitchenRemark = reader.find("kitchen_remark");
    // id can be moved out because the reader refers to orderId and not to it. The strict reads in
    // this list can still throw before the item exists.
    return OrderItem(OrderItem::Fields{
        .id = std::move(id),
        .name = reader.text("name").value_or("Unknown Item"),
        .nameSecondary = readSecondaryText(itemObject),
        .kdsColor = kdsColor ? _readOptionalString(*kdsColor) : std::nullopt,
        .kitchenRemark = kitchenRemark ? _readOptionalString(*kitchenRemark) : std::nullopt,
        .quantity = quantity,
        .remainingQuantity = quantity,
        .modifiers = std::move(modifiers),
        .notes = std::move(notes),
        .station = reader.text("station"),
        .category = reader.text("category"),
        .comboParentId = reader.text("combo_parent_id"),
        .comboParentName = reader.text("combo_parent_name"),
        .syncLineId = syncLineId ? _readOptionalString(*syncLineId) : std::nullopt,
        .isTakeout = takeout ? _readBool(*takeout) : false,
        .isVoided = false,
        .isCompleted = false,
    });
}

Order _parseOrder(const Json& orderObject, const KdsDateTime& now) {
    // A named empty string, because the reader keeps a reference and a temporary would be gone
    // after the declaration.
    const std::string noId;
    const PayloadReader outer(orderObject, noId, "the order");
    // An id of the wrong kind fails here, under the unnamed reader; later errors go through the
    // second reader, which has the id.
    const auto posOrderId = outer.text("id");
    const std::string id = posOrderId.value_or("");
    const PayloadReader reader(orderObject, id, "the order");

    KdsDateTime createdAt = now;
    try {
        const auto* created = reader.findFirst({"created_at", "createdAt"});
        if (created) createdAt = _parseCreatedAt(*created, now);
    } catch (const FormatError&) {
        // The inner message lacks the id, so it is dropped and a new FormatError that carries it
        // is raised.
        reader.fail("the creation time lies more than 100,000,000 days from the epoch");
    }

    std::vector<OrderItem> items;
    for (const auto* element : reader.objectList("items")) items.push_back(_parseOrderItem(*element, id));

    // id is copied and not moved, since the reader refers to it and reads further down the list
    // may still fail. posOrderId keeps the difference between no id and an empty one.
    return Order(Order::Fields{
        .id = id,
        .posOrderId = posOrderId,
        .orderNumber = reader.text("order_number").value_or(""),
        .type = _parseOrderType(reader.text("type")),
        .items = std::move(items),
        .createdAt = createdAt,
        .tableNumber = reader.text("table_number"),
        .customerName = reader.text("customer_name"),
        .serverName = reader.text("server_name"),
        .guestCount = reader.integer("guest_count"),
        .isPriority = reader.boolean("is_priority"),
        .isRush = reader.boolean("is_rush"),
        .cancelState = CancelState::none,
        .notes = reader.text("notes"),
        .isReprint = false,
        .orderSource = reader.textAlias("order_source", "orderSource"),
        .serviceMode = reader.textAlias("service_mode", "serviceMode"),
        .sourceDeviceId = reader.text("source_device_id"),
    });
}

} // namespace kds
