#pragma once
// The board's search and summary-highlight rules. Stateless.
//
// A search matches the active orders that are not cancel tickets and hold an
// outstanding line whose display name (in the language mode), lower-cased,
// contains the trimmed, lower-cased query; oldest createdAt first (equal
// times keep list order). The order filter plays no part.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/order.h"
#include "data/models/order_enums.h"

namespace kds {

class OrdersSearchService {
public:
    // The ids of the matching orders; none for a blank query.
    std::vector<std::string> matchOrderIds(LanguageMode mode, const std::vector<Order>& orders,
                                           std::string_view query) const;
    // Where the current match stands after the matches changed: 0 when the
    // new list is empty, when `reset` is asked or when there were no previous
    // matches; otherwise the new position of the id that was current, and 0
    // when it no longer matches. Always inside newMatches (or 0).
    static std::size_t resolveSearchIndex(const std::vector<std::string>& newMatches, std::size_t previousIndex,
                                          const std::vector<std::string>& previousMatches, bool reset);
    // Of the orders that are not cancel tickets and hold an outstanding line
    // whose summary key equals `summaryKey`, the id of the oldest by createdAt
    // (the first in list order on equal times); none without a key.
    std::optional<std::string> findPrimaryHighlightedOrderId(const std::vector<Order>& orders,
                                                             const std::optional<std::string>& summaryKey) const;
};

} // namespace kds
