#pragma once
// The summary bar's entries computed from the active orders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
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

// The same entries, recomputed at every notification of the board: each
// order's outstanding lines (key, label, quantity) are kept with the record
// they came from, so that only new or changed orders build their keys and
// labels again. A change of the language mode rebuilds them all. A board
// whose records are all the same, in the same order (a flash's end, a
// search, a filter), gets the last entries again without a pass.
class SummaryEntriesCache {
public:
    std::vector<SummaryEntry> compute(const std::vector<Order>& orders, LanguageMode mode);
    // Builds the lines of an order the next compute is about to meet (one
    // that arrived while the board's notice is held), so that a burst's
    // orders are not all built in the one pass that follows it. Nothing when
    // its record is kept already or `mode` is not the last pass's.
    void prepare(const Order& order, LanguageMode mode);
    static constexpr std::size_t kMaxPreparedOrders = 512;
    // How many orders' lines were built so far (tests).
    std::size_t linesBuilt() const { return _linesBuilt; }

private:
    struct _Line {
        std::string key;
        std::string label;
        std::int64_t outstanding = 0;
    };
    struct _OrderLines {
        Order source;
        std::vector<_Line> lines;
    };
    static std::vector<_Line> _linesOf(const Order& order, LanguageMode mode);

    LanguageMode _mode = LanguageMode::primary;
    std::unordered_map<std::string, _OrderLines> _byOrderId;
    std::vector<Order> _lastOrders;
    std::vector<SummaryEntry> _lastEntries;
    std::size_t _linesBuilt = 0;
};

} // namespace kds
