/*
 * Checks an order and an order id against their limits and gives back the first one exceeded as a
 * phrase, or none; a value equal to its limit passes. The order check takes the plain counts first
 * and encodes the whole record last. orderJsonText keeps that text for the thread, so storing the
 * same order next need not encode it again.
 */
#include "data/models/order_limits.h"

#include "data/models/order_json_text.h"

#include <algorithm>
#include <string_view>

namespace kds {
namespace {
std::size_t textBytes(const Modifier& m) { return m.text().size() + (m.textSecondary() ? m.textSecondary()->size() : 0); }
} // namespace

std::optional<std::string> orderLimitProblem(const Order& order) {
    if (order.items().size() > kMaxOrderItems)
        return std::to_string(order.items().size()) + " items, more than " + std::to_string(kMaxOrderItems);
    if (order.printedText()) {
        const auto lines = static_cast<std::size_t>(std::count(order.printedText()->begin(), order.printedText()->end(), '\n'));
        if (lines > kMaxPrintedTextLines)
            return std::to_string(lines) + " printed lines, more than " + std::to_string(kMaxPrintedTextLines);
    }
    std::size_t bytes = (order.printedText() ? order.printedText()->size() : 0) + (order.notes() ? order.notes()->size() : 0);
    for (const OrderItem& item : order.items()) {
        // Modifiers and notes share one limit: 200 modifiers and 51 notes make 251 lines, one too
        // many.
        const std::size_t lines = item.modifiers().size() + item.notes().size();
        if (lines > kMaxItemLines)
            return "item " + item.id() + " has " + std::to_string(lines) + " lines, more than " + std::to_string(kMaxItemLines);
        bytes += item.name().size() + (item.nameSecondary() ? item.nameSecondary()->size() : 0);
        for (const Modifier& m : item.modifiers()) bytes += textBytes(m);
        for (const Modifier& m : item.notes()) bytes += textBytes(m);
    }
    if (bytes > kMaxOrderTextBytes)
        return std::to_string(bytes) + " bytes of text, more than " + std::to_string(kMaxOrderTextBytes);
    // The printed image counts only here. Text that is not valid UTF-8 fails with dump()'s error
    // instead of giving a phrase.
    const std::size_t recordBytes = orderJsonText(order).size();
    if (recordBytes > kMaxOrderRecordBytes)
        return "a stored record of " + std::to_string(recordBytes) + " bytes, more than " +
               std::to_string(kMaxOrderRecordBytes);
    return std::nullopt;
}

std::optional<std::string> orderIdProblem(const std::string& id) {
    if (id.empty()) return "the order id is empty";
    const std::string_view suffix(kCancelIdSuffix);
    // The length test comes first, since the subtraction would wrap for an id shorter than the
    // suffix.
    if (id.size() >= suffix.size() && std::string_view(id).substr(id.size() - suffix.size()) == suffix)
        return "the order id ends in \"" + std::string(suffix) + "\"";
    // The limit works out as 255 - 27 = 228 bytes.
    if (id.size() > kMaxOrderIdBytes)
        return "the order id has " + std::to_string(id.size()) + " bytes, more than " +
               std::to_string(kMaxOrderIdBytes);
    return std::nullopt;
}

} // namespace kds
