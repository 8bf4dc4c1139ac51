/*
 * Keeps the query, its matches and the current position together. setQuery leaves the old matches
 * in place, so updateMatches has to follow before they fit the new query.
 */
#include "providers/board_search.h"

#include <utility>

#include "core/utils/text_normalize.h"

namespace kds {

bool BoardSearch::setQuery(std::string_view text) {
    const std::string_view trimmed = trimText(text);
    if (trimmed == _query) return false;
    _query = std::string(trimmed);
    return true;
}

void BoardSearch::updateMatches(LanguageMode mode, const std::vector<Order>& orders, bool reset) {
    if (_query.empty()) {
        _matchIds.clear();
        _index = 0;
        return;
    }
    std::vector<std::string> matches = _service.matchOrderIds(mode, orders, _query);
    // The old ids are needed to find the current match again, so _matchIds is replaced only
    // afterwards.
    _index = OrdersSearchService::resolveSearchIndex(matches, _index, _matchIds, reset);
    _matchIds = std::move(matches);
}

bool BoardSearch::next() {
    if (!active() || _matchIds.empty()) return false;
    _index = (_index + 1) % _matchIds.size();
    return true;
}

bool BoardSearch::previous() {
    if (!active() || _matchIds.empty()) return false;
    // Adding the size first keeps the unsigned index from going below zero: index 0 of 3 gives (0
    // + 3 - 1) % 3 = 2.
    _index = (_index + _matchIds.size() - 1) % _matchIds.size();
    return true;
}

void BoardSearch::clear() {
    _query.clear();
    _matchIds.clear();
    _index = 0;
}

} // namespace kds
