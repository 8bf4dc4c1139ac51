/*
 * Walks the orders once and looks up by order id what each row carries. The search ids go into a
 * hash set beforehand, so the test for each order does not scan the match list. Marks on single
 * items need an inner walk over the order's items.
 */
#include "providers/board_rows.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/models/summary_keys.h"
#include "services/orders/orders_runtime_state_service.h"

namespace kds {

std::vector<OrderRow> buildBoardRows(const BoardRowInputs& in) {
    const std::unordered_set<std::string> matches(in.searchMatchIds.begin(), in.searchMatchIds.end());
    const auto& flashes = in.runtime.orderFlashStates;
    const auto& itemFlashes = in.runtime.itemFlashStates;
    std::vector<OrderRow> rows;
    // The order count is an upper limit, since the filter can only leave orders out.
    rows.reserve(in.orders.size());
    for (const Order& order : in.orders) {
        if (!in.filter.matches(order)) continue;
        OrderRow row{.order = order, .languageMode = in.languageMode};
        if (auto it = flashes.find(order.id()); it != flashes.end()) row.flashKind = it->second.kind;
        // With no item flashing and no summary key highlighted, both id sets stay empty and the
        // items need no walk.
        if (!itemFlashes.empty() || in.highlightedSummaryKey) {
            // The order's flashing items in one lookup, not one per item.
            const std::vector<std::string_view> flashingIds =
                OrdersRuntimeStateService::flashingItemsOf(order.id(), itemFlashes);
            for (const OrderItem& item : order.items()) {
                // The binary search relies on flashingItemsOf giving its ids in ascending order;
                // unsorted ids would make it miss flashing items.
                if (std::binary_search(flashingIds.begin(), flashingIds.end(), std::string_view(item.id()))) {
                    row.flashingItemIds.insert(item.id());
                }
                if (in.highlightedSummaryKey && buildSummaryKeyForItem(item) == *in.highlightedSummaryKey) {
                    row.highlightedItemIds.insert(item.id());
                }
            }
        }
        row.isSearchMatch = !matches.empty() && matches.count(order.id()) > 0;
        row.isCurrentSearchMatch = in.currentMatch && *in.currentMatch == order.id();
        row.isPrimaryHighlighted = in.primaryHighlightedOrderId && *in.primaryHighlightedOrderId == order.id();
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kds
