#pragma once
// The board's rows: the orders that pass the filter, in list order, each
// with what the board draws on top of it (its flash, the lines whose update
// highlight is on, the lines of the highlighted summary kind, the search
// marks). A pure function of what the orders state holds.
#include <optional>
#include <string>
#include <vector>

#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "providers/order_list_model.h"
#include "services/orders/order_filter.h"
#include "services/orders/orders_runtime_state.h"

namespace kds {

struct BoardRowInputs {
    const std::vector<Order>& orders;
    const OrderFilter& filter;
    // Expired flashes already dropped.
    const OrdersRuntimeState& runtime;
    const std::optional<std::string>& highlightedSummaryKey;
    const std::vector<std::string>& searchMatchIds;
    // The current search match, or null.
    const std::string* currentMatch = nullptr;
    const std::optional<std::string>& primaryHighlightedOrderId;
    LanguageMode languageMode = LanguageMode::primary;
};

std::vector<OrderRow> buildBoardRows(const BoardRowInputs& inputs);

} // namespace kds
