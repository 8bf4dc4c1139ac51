#pragma once
// The summary bar's entries computed from the active orders.
#include <vector>

#include "core/models/summary_entry.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"

namespace kds {

// One pass over orders (the whole active list, unfiltered): cancel tickets,
// voided items and items with nothing outstanding (remainingQuantity, else
// quantity, at most 0) are skipped; the others add their outstanding quantity
// to the entry of their summary key. The label comes from the first item met
// of each key. Entries are sorted by count, highest first; equal counts keep
// their first-met order. Empty when nothing is outstanding.
std::vector<SummaryEntry> computeSummaryEntries(const std::vector<Order>& orders, LanguageMode mode);

} // namespace kds
