#pragma once
// Size limits of one order, far above any real kitchen ticket (a busy table's
// ticket holds a few dozen lines and a few kilobytes of text), so that one
// ticket can never stall the display or exhaust its memory (a card draws its
// printed text as one painted item, whose size follows the text's height):
//   - at most kMaxOrderItems items;
//   - at most kMaxItemLines modifier and note lines on one item;
//   - at most kMaxPrintedTextLines lines of printed text;
//   - at most kMaxOrderTextBytes bytes of text: the printed text plus every
//     name, modifier, note and order note (a printed image is not text);
//   - at most kMaxOrderRecordBytes bytes in its stored record (its JSON
//     text, ids, printed image and every field included): the other limits
//     still let one order hold 62,500 one-letter modifiers, a record of
//     6 MB that costs tens of megabytes of memory and a second of start-up
//     each, while a store full of orders this large must still open in a
//     few seconds.
// Every way an order enters or grows (printed tickets, point-of-sale orders
// and updates, orders and items from other stations) refuses what would pass
// them before anything is stored; a stored order beyond them (written by an
// older version) is skipped at load and left on disk.
//
// Order ids: an order is stored under its id, and so are the ids made from
// it, the longest being an add-on's cancel ticket: id + "+" + sequence (a
// positive 64-bit number, at most 19 digits) + "~voided". Store keys hold at
// most 255 bytes, so an id may hold kMaxOrderIdBytes. An empty id would merge
// every such order into one card, and an id ending in "~voided" is the name
// of another order's cancel ticket: both are refused too.
#include <cstddef>
#include <optional>
#include <string>

#include "data/models/order.h"

namespace kds {

inline constexpr std::size_t kMaxOrderItems = 250;
inline constexpr std::size_t kMaxItemLines = 250;
inline constexpr std::size_t kMaxPrintedTextLines = 2000;
inline constexpr std::size_t kMaxOrderTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxOrderRecordBytes = 512 * 1024;

inline constexpr std::size_t kMaxStoredKeyBytes = 255;
inline constexpr std::size_t kLongestDerivedIdSuffixBytes = 1 + 19 + 7; // "+" sequence "~voided"
inline constexpr std::size_t kMaxOrderIdBytes = kMaxStoredKeyBytes - kLongestDerivedIdSuffixBytes;
inline constexpr const char* kCancelIdSuffix = "~voided";

// What the order exceeds ("1000 items, more than 500"), or none.
std::optional<std::string> orderLimitProblem(const Order& order);
// Why an order id from outside cannot be taken ("the order id is empty"), or none.
std::optional<std::string> orderIdProblem(const std::string& id);

} // namespace kds
