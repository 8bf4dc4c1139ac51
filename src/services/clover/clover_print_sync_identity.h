#pragma once
// Identities of printed Clover tickets that are the same on every station that
// received the same print, so that stations can name them to each other.
//
// Order identity of a printed ticket (orderSource "clover_printer" whose
// printedText has a line "ID: <13 letters and digits>"):
//   "clover-print:" + lower-case hex SHA-256 of the canonical printed text.
// Canonical printed text: CR LF made LF; split at LF; lines that begin with
// "Printed: D-Mon-YYYY H:MM:SS" dropped (they differ between stations);
// trailing white space removed from each line; joined by LF; trimmed; UTF-8.
// Item identity within it: "<order identity>:item:<index>", the index of the
// item in the order's item list (-1 when absent).
// Every other order is known by its id, its items by syncLineId, else id.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/order.h"

namespace kds {

class CloverPrintSyncIdentity {
public:
    static std::string orderId(const Order& order);
    static std::string itemId(const Order& order, const OrderItem& item);
    // The id of the local order an identity names: an order whose id equals it
    // at once; else the one order with that order identity; none when two
    // orders share it or none has it.
    static std::optional<std::string> localOrderId(const std::vector<Order>& orders, const std::string& identity);

    // The text the printed-ticket identity is the digest of.
    static std::string canonicalPrintedText(std::string_view printedText);
    // SHA-256 of the bytes, as lower-case hexadecimal.
    static std::string sha256Hex(std::string_view bytes);

private:
    // The printed-ticket identity, or none for an order known by its id.
    static std::optional<std::string> _printedIdentity(const Order& order);
};

} // namespace kds
