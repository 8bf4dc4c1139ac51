#pragma once
// Summary keys, chip labels and chip count text of the all-item summary.
//
// Two items are the same kind exactly when their summary keys are equal
// (case-sensitive). Key of an item (parts joined by "||", absent parts left out):
//   base                  trimmed name, else trimmed secondary name, else trimmed id
//   "takeout:true"        when the item is takeout
//   "mods:" + signature   modifier tokens, sorted, joined by "|" (empty tokens kept)
//   "notes:" + signature  note tokens, empty ones dropped, sorted, joined by "|"
// e.g. "Burger||takeout:true||mods:+x2:bacon|-onion||notes:well done".
// Label: "<name>" or "<name> | <token> <token>[ +<tokens left out>]",
// e.g. "Burger | -onion 2 x bacon +1".
//
// Texts are UTF-8; lengths, cuts and sort order count UTF-16 code units.
// Normalising a text: trim, lower-case (Unicode, locale-independent), collapse
// white space runs to one blank. Sanitising keeps Unicode letters, numbers and
// U+0020 only, then trims.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/modifier.h"
#include "data/models/order_enums.h"
#include "data/models/order_item.h"

namespace kds {

// The item's summary key.
std::string buildSummaryKeyForItem(const OrderItem& item);
// The key from its parts; base is used as given (not trimmed).
std::string buildSummaryKey(std::string_view base, const std::vector<Modifier>& modifiers, bool isTakeout,
                            const std::vector<Modifier>& notes);

// The chip label of the item: its display name in the mode plus up to two tokens.
std::string buildSummaryLabelForItem(const OrderItem& item, LanguageMode mode);
std::string buildSummaryLabel(std::string_view name, const std::vector<Modifier>& modifiers, LanguageMode mode,
                              const std::vector<Modifier>& notes);

// "0".."99", then "99+".
std::string formatSummaryCount(std::int64_t n);

} // namespace kds
