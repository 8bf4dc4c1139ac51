#pragma once
// Reading of the point of sale's order objects (the payload of ORDER_NEW) and
// of their item, modifier and note objects into the system's records. Pure:
// no Qt, no clock (the caller passes the current time), no logging.
//
// Typing rule: a key read as text, integer, boolean, object or list must hold
// a JSON value of that kind, or be null or absent (null and absent are the
// same). "Integer" means a JSON integer: 2.5, 2.0 and "2" are not integers.
// Any other value fails the whole reading with a FormatError; nothing of the
// order is kept. The readers called lenient below accept any value and never
// fail.
//
// Error messages name the order as far as it could be read:
//   Invalid point-of-sale order "A17": "guest_count" must be an integer
//   Invalid point-of-sale order "A17": item "i2" has quantity 0
// The caller logs them as "POSCommunicationService: Failed to process order: "
// followed by the message, and does not acknowledge the message.
//
// Order object:
//   "id"                        -> id (text, "" when absent) and posOrderId (same text; none when absent)
//   "order_number"              -> orderNumber (text, "" when absent)
//   "type"                      -> type (_parseOrderType)
//   "created_at" / "createdAt"  -> createdAt (_parseCreatedAt; the alias only when the first is absent)
//   "table_number", "customer_name", "server_name", "notes", "source_device_id" -> text or none
//   "order_source" / "orderSource", "service_mode" / "serviceMode" -> text or none (alias when absent)
//   "guest_count"               -> integer or none
//   "is_priority", "is_rush"    -> boolean, false when absent
//   "items"                     -> list of item objects, in order; empty when absent
// Every other field is fixed: not an add-on, not cancelled, not a reprint, no
// start or completion time, no add-on sequence, parent, printed image, text or
// type label. "station_name" is not part of the order.
//
// Item object:
//   "id" -> id ("" when absent); "name" -> name ("Unknown Item" when absent);
//   readSecondaryText -> nameSecondary; "kds_color", "kitchen_remark" ->
//   _readOptionalString; "quantity" -> quantity and remainingQuantity (integer,
//   1 when absent, and above 0: 0 or less fails the order, since a line of
//   nothing cannot be cooked or counted down); "station", "category",
//   "combo_parent_id", "combo_parent_name" -> text or none;
//   "sync_line_id" / "syncLineId" -> _readOptionalString of the first present;
//   "is_takeout" / "isTakeOut" / "isTakeout" -> _readBool of the first present;
//   "modifiers" -> list of modifier objects; "notes" -> list of note objects,
//   blank notes left out. Not voided, not completed, nothing forwarded, no
//   received or completion time.
//
// Modifier object: "id", "text" (text, "" when absent), readSecondaryText ->
// textSecondary (none when nothing qualifies), "quantity" -> _readQuantity,
// "type" -> _parseModifierType; inferTypeFromText true.
//
// Note object: "id", "text" (text, "" when absent, not trimmed),
// readSecondaryText -> textSecondary ("" when nothing qualifies); left out when
// text and secondary text are both blank; quantity 1, type normal,
// inferTypeFromText true.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/modifier.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "data/models/order_item.h"

namespace kds {

// The order of an ORDER_NEW payload. `now` stands in for a missing or
// unreadable creation time. Throws FormatError as described above.
Order _parseOrder(const nlohmann::ordered_json& orderObject, const KdsDateTime& now);

// One element of an order's "items" (also used for the items an order update
// adds). `orderId` only names the order in error messages. With
// `acceptAnyQuantity` an integer quantity of 0 or less is taken as it is (the
// items of an order update), else it fails the reading.
OrderItem _parseOrderItem(const nlohmann::ordered_json& itemObject, const std::string& orderId = {},
                          bool acceptAnyQuantity = false);
// One element of an item's "modifiers".
Modifier _parseModifier(const nlohmann::ordered_json& modifierObject, const std::string& orderId = {});
// One element of an item's "notes"; none for a blank note.
std::optional<Modifier> _parseNote(const nlohmann::ordered_json& noteObject, const std::string& orderId = {});

// "dine_in", "pickup", "delivery", "curbside", "drive_thru" give that type;
// any other text and none give dineIn.
OrderType _parseOrderType(const std::optional<std::string>& text);
// "addition", "removal", "warning", "alert" give that type; anything else normal.
ModifierType _parseModifierType(const std::optional<std::string>& text);

// Lenient, except for range: an integer is milliseconds since the epoch (local
// kind); another number is rounded to the nearest integer (halves away from
// zero) first; a text is trimmed and, when it holds an integer, is
// milliseconds since the epoch, else is read as an ISO-8601 date and time;
// everything else (none, empty or unreadable text, boolean, list, object)
// gives `now`. A count more than 100,000,000 days from the epoch (or a number
// that is not finite) throws FormatError.
KdsDateTime _parseCreatedAt(const nlohmann::ordered_json& value, const KdsDateTime& now);

// Lenient: a boolean as it is; a number is true unless zero; a text is true
// when, trimmed and lower-cased, it is "true", "1", "yes" or "y"; else false.
bool _readBool(const nlohmann::ordered_json& value);
// Lenient: none for null; otherwise the value as text (a number as JSON
// writes it), trimmed; none when that is empty.
std::optional<std::string> _readOptionalString(const nlohmann::ordered_json& value);
// Lenient: an integer as it is, another number truncated toward zero, a text
// holding an integer as that integer; used when above 0, else 1.
std::int64_t _readQuantity(const nlohmann::ordered_json& value);
// Lenient: an integer as it is, another finite number truncated toward zero,
// a text holding a decimal integer (blanks around allowed); none for anything
// else and outside the int64 range.
std::optional<std::int64_t> _readLenientInteger(const nlohmann::ordered_json& value);

// The secondary text of a payload object: the first of "name2",
// "name_secondary", "text2", "text_secondary" whose value is a text that is
// not blank, trimmed; none otherwise (also for a value that is not an object).
std::optional<std::string> readSecondaryText(const nlohmann::ordered_json& object);

} // namespace kds
