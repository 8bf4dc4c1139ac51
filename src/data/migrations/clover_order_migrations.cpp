/*
 * Brings stored order records from one printer source up to newer rules for type, label, notes and
 * reprint flag, deriving the values from each record's saved printed text. Two migrations share
 * one shape: check a marker in the settings box, walk both order boxes with an edit callback, then
 * write the marker. Because the marker comes last, an interrupted walk is repeated on the next
 * run, and records already edited are not written again since the edits report a change only when
 * a value differs.
 */
#include "data/migrations/clover_order_migrations.h"

#include <charconv>
#include <climits>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "data/datasources/local/box/box.h"
#include "data/models/order_enums.h"
#include "data/models/clover_printed_ticket.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPrinterSource = "clover_printer";
constexpr std::string_view kReprintNotes = "*** REPRINT ***";

// What a migration does to one printed-ticket record: true when it changed it.
// A record it cannot work on is reported by a reason; it stays untouched.
struct Edit {
    bool changed = false;
    // When set, the walker logs this text and never looks at `changed`, so edits made before the
    // reason was found are not stored.
    std::optional<std::string> unreadable;
};
using RecordEdit = std::function<Edit(Json& record)>;

// The `replace` handler matters: with the library's default strict handling, dump throws on
// invalid UTF-8, so one odd key would end the whole walk from inside its own log call.
void logSkipped(std::string_view migration, std::string_view boxName, const std::string& key,
                std::string_view reason) {
    // The key is quoted as JSON text so that an odd key cannot break the line.
    kds::logError(std::string("HiveDatabase: ") + std::string(migration) + " skipped record " +
                  Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) + " in box \"" +
                  std::string(boxName) + "\": " + std::string(reason));
}

void walkPrintedOrders(Box& box, std::string_view migration, const RecordEdit& edit) {
    for (const auto& [key, value] : box.entries()) {
        Json record = parseBoundedJson<Json>(value);
        if (!record.is_object()) {
            logSkipped(migration, box.name(), key, "not a JSON object");
            continue;
        }
        // Records of other sources, or without a text source, are passed over without a log line.
        // The is_string test must come before get_ref, which throws on another type.
        const auto source = record.find("orderSource");
        if (source == record.end() || !source->is_string() || source->get_ref<const std::string&>() != kPrinterSource)
            continue;
        const Edit result = edit(record);
        if (result.unreadable) {
            logSkipped(migration, box.name(), key, *result.unreadable);
            continue;
        }
        if (result.changed) box.put(key, record.dump());
    }
}

void walkBothBoxes(Box& orders, Box& completedOrders, std::string_view migration, const RecordEdit& edit) {
    walkPrintedOrders(orders, migration, edit);
    walkPrintedOrders(completedOrders, migration, edit);
}

// The marker as a decimal integer; missing or not a number reads as 0.
long long schemaVersion(const std::optional<std::string>& marker) {
    if (!marker) return 0;
    std::string_view text = *marker;
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // from_chars accepts a minus sign but no plus, so " +2 " reads as 2 only because of the
    // trimming and this step.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "2x" gives 0. This runs before the range check, so an
    // oversized number followed by a letter is 0 too, not LLONG_MAX.
    if (end != text.data() + text.size()) return 0;
    // A number too large to hold is still a number far ahead of ours.
    if (error == std::errc::result_out_of_range) return text.starts_with('-') ? LLONG_MIN : LLONG_MAX;
    if (error != std::errc()) return 0;
    return value;
}

// A missing key, null or a value that is not text counts as unequal instead of throwing.
bool stringEquals(const Json& record, std::string_view key, std::string_view expected) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool missingOrNull(const Json& record, std::string_view key) {
    const auto found = record.find(key);
    return found == record.end() || found->is_null();
}

} // namespace

// Each migration has its own marker and writes different fields; both only read "printedText", so
// neither depends on the other's result.
void CloverOrderMigrations::run(Box& orders, Box& completedOrders, Box& settings) {
    _migrateCloverOrderTypes(orders, completedOrders, settings);
    _migrateCloverNotes(orders, completedOrders, settings);
}

void CloverOrderMigrations::_migrateCloverOrderTypes(Box& orders, Box& completedOrders, Box& settings) {
    const long long version = schemaVersion(settings.get(std::string(kOrderTypeSchemaKey)));
    // A marker above 3 also returns here, so it is never lowered.
    if (version >= 3) return;

    walkBothBoxes(orders, completedOrders, "order-type migration", [version](Json& record) {
        Edit result;
        std::string printedText;
        // Missing or null text is handled as empty text; any other type gets the record skipped
        // and logged.
        if (const auto found = record.find("printedText"); found != record.end() && !found->is_null()) {
            if (!found->is_string()) {
                result.unreadable = "\"printedText\" is neither text nor null";
                return result;
            }
            printedText = found->get<std::string>();
        }
        const std::optional<std::string> label = CloverPrintedTicket::labelFromText(printedText);

        // Below version 1 both "dine_in" and "unspecified" are worked out again, at 1 only
        // "unspecified", and at 2 neither, leaving just the label below to fill in.
        const bool retype = (version < 2 && stringEquals(record, "type", "unspecified")) ||
                            (version < 1 && stringEquals(record, "type", "dine_in"));
        if (retype) {
            // The reader only ever names delivery, pickup or unspecified.
            const std::string_view newType = toJsonName(CloverPrintedTicket::_typeForLabel(label));
            if (!stringEquals(record, "type", newType)) {
                record["type"] = std::string(newType);
                result.changed = true;
            }
        }
        if (label && missingOrNull(record, "printedTypeLabel")) {
            record["printedTypeLabel"] = *label;
            result.changed = true;
        }
        return result;
    });

    settings.put(std::string(kOrderTypeSchemaKey), std::string(kOrderTypeSchemaVersion));
}

void CloverOrderMigrations::_migrateCloverNotes(Box& orders, Box& completedOrders, Box& settings) {
    // Compared as exact text, not as a number: a marker that is missing or differs in any
    // character starts the walk.
    if (settings.get(std::string(kNotesSchemaKey)) == std::string(kNotesSchemaVersion)) return;

    walkBothBoxes(orders, completedOrders, "notes migration", [](Json& record) {
        Edit result;
        const auto found = record.find("printedText");
        if (found == record.end() || !found->is_string()) return result;
        const std::string printedText = found->get<std::string>();

        // Any other existing notes are kept as they are.
        if (missingOrNull(record, "notes") || stringEquals(record, "notes", kReprintNotes)) {
            const std::optional<std::string> notes = CloverPrintedTicket::notesFromText(printedText);
            // A missing "notes" reads as null, so no notes stay missing.
            const bool same = notes ? stringEquals(record, "notes", *notes) : missingOrNull(record, "notes");
            if (!same) {
                // When the text yields no notes, a stored reprint marker becomes null; the key
                // itself stays.
                record["notes"] = notes ? Json(*notes) : Json(nullptr);
                result.changed = true;
            }
        }
        // Independent of the notes above. The flag is only ever turned on, never cleared.
        if (CloverPrintedTicket::isReprintFromText(printedText)) {
            const auto reprint = record.find("isReprint");
            if (reprint == record.end() || !reprint->is_boolean() || !reprint->get<bool>()) {
                record["isReprint"] = true;
                result.changed = true;
            }
        }
        return result;
    });

    settings.put(std::string(kNotesSchemaKey), std::string(kNotesSchemaVersion));
}

} // namespace kds
