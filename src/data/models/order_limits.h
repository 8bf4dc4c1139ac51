#pragma once
// Size limits of one order, far above any real kitchen ticket (a busy table's
// ticket holds a few dozen lines and a few kilobytes of text), so that one
// ticket can never stall the display or exhaust its memory (a card draws its
// printed text as one painted item, whose size follows the text's height):
//   - at most kMaxOrderItems items;
//   - at most kMaxItemLines modifier and note lines on one item;
//   - at most kMaxPrintedTextLines lines of printed text;
//   - at most kMaxOrderTextBytes bytes of text: the printed text plus every
//     name, modifier, note and order note (a printed image is not text).
// The printed-ticket reader refuses a ticket beyond them; a stored order beyond
// them (written by an older version) is skipped at load and left on disk.
#include <cstddef>
#include <optional>
#include <string>

#include "data/models/order.h"

namespace kds {

inline constexpr std::size_t kMaxOrderItems = 250;
inline constexpr std::size_t kMaxItemLines = 250;
inline constexpr std::size_t kMaxPrintedTextLines = 2000;
inline constexpr std::size_t kMaxOrderTextBytes = 64 * 1024;

// What the order exceeds ("1000 items, more than 500"), or none.
std::optional<std::string> orderLimitProblem(const Order& order);

} // namespace kds
