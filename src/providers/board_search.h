#pragma once
// The board's search as the staff type it: the trimmed query, the ids of the
// matching orders (OrdersSearchService's rules) and which match is current.
// Plain state; the orders state decides when to notify.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "services/orders/orders_search_service.h"

namespace kds {

class BoardSearch {
public:
    const std::string& query() const { return _query; }
    const std::vector<std::string>& matchIds() const { return _matchIds; }
    std::size_t index() const { return _index; }
    bool active() const { return !_query.empty(); }
    // The current match; null without an active search with matches.
    const std::string* currentMatch() const {
        return active() && !_matchIds.empty() ? &_matchIds[_index] : nullptr;
    }

    // Takes the trimmed text; false (and nothing changed) when it equals the query.
    bool setQuery(std::string_view text);
    // Matches the query against `orders` again; `reset` makes the first
    // match current, else the current one keeps its place where it still matches.
    void updateMatches(LanguageMode mode, const std::vector<Order>& orders, bool reset);
    // Wrap around; false without an active search with matches.
    bool next();
    bool previous();
    // No query, no matches.
    void clear();

private:
    OrdersSearchService _service;
    std::string _query;
    std::vector<std::string> _matchIds;
    std::size_t _index = 0;
};

} // namespace kds
