/*
 * Scans the caller's order list afresh on each call, either for a typed query against item names
 * or for a summary key, and passes over cancel tickets and items that are no longer outstanding.
 * The ids from matchOrderIds are what resolveSearchIndex compares, so a selected match is followed
 * by its id when the list around it changes. Nothing is kept between calls; the caller holds the
 * id lists and the index.
 */
#include "services/orders/orders_search_service.h"

#include <algorithm>

#include "data/models/summary_keys.h"
#include "core/utils/text_normalize.h"
#include "core/utils/unicode_text.h"

namespace kds {

std::vector<std::string> OrdersSearchService::matchOrderIds(LanguageMode mode, const std::vector<Order>& orders,
                                                            std::string_view query) const {
    // Names are not only ASCII (accents, the secondary language), so both
    // sides are lower-cased the Unicode way.
    const std::string needle = toLowerUnicode(trimText(query));
    // An empty needle is found at position 0 of every name, so without this a blank query would
    // match every order with an outstanding item.
    if (needle.empty()) return {};

    // Pointers into `orders`, so sorting moves no order; they hold only while that vector stays
    // unchanged.
    std::vector<const Order*> matches;
    for (const Order& order : orders) {
        if (order.cancelState() != CancelState::none) continue;
        const bool hit = std::any_of(order.items().begin(), order.items().end(), [&](const OrderItem& item) {
            return item.isOutstanding() && toLowerUnicode(item.displayName(mode)).find(needle) != std::string::npos;
        });
        if (hit) matches.push_back(&order);
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Order* a, const Order* b) {
        return a->createdAt().compareInstant(b->createdAt()) < 0;
    });

    std::vector<std::string> ids;
    ids.reserve(matches.size());
    for (const Order* order : matches) ids.push_back(order->id());
    return ids;
}

std::size_t OrdersSearchService::resolveSearchIndex(const std::vector<std::string>& newMatches,
                                                    std::size_t previousIndex,
                                                    const std::vector<std::string>& previousMatches, bool reset) {
    if (newMatches.empty() || reset || previousMatches.empty()) return 0;
    // Guards the subscript below against an index left from a longer list.
    if (previousIndex >= previousMatches.size()) return 0;
    // With previous {A, B, C}, index 2 and new {B, C}, C is found at 1; with new {A, B} the result
    // is 0.
    const auto it = std::find(newMatches.begin(), newMatches.end(), previousMatches[previousIndex]);
    return it == newMatches.end() ? 0 : static_cast<std::size_t>(it - newMatches.begin());
}

std::optional<std::string> OrdersSearchService::findPrimaryHighlightedOrderId(
    const std::vector<Order>& orders, const std::optional<std::string>& summaryKey) const {
    if (!summaryKey) return std::nullopt;
    const Order* best = nullptr;
    for (const Order& order : orders) {
        if (order.cancelState() != CancelState::none) continue;
        // Only a strictly earlier order can win, so skip the key work for the rest.
        if (best && order.createdAt().compareInstant(best->createdAt()) >= 0) continue;
        const bool holds = std::any_of(order.items().begin(), order.items().end(), [&](const OrderItem& item) {
            return item.isOutstanding() && buildSummaryKeyForItem(item) == *summaryKey;
        });
        // With creation times 5, 3, 3 the second order replaces the first, and the third is
        // skipped because it is not earlier.
        if (holds) best = &order;
    }
    if (!best) return std::nullopt;
    return best->id();
}

} // namespace kds
