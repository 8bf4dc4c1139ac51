#pragma once
// The board's short-lived highlights and its auto-scroll request, changed
// only by the rules of OrdersRuntimeStateService (a new state from a given
// one, or the orders state's own one in place). Memory only; empty at every
// start.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "data/models/summary_delta_event.h"
#include "core/utils/kds_date_time.h"

namespace kds {

// One highlight: its kind and the local time at which it ends. It counts as
// expired once expiresAt is not after the current time.
struct SummaryFlashState {
    SummaryFlashKind kind = SummaryFlashKind::increase;
    KdsDateTime expiresAt;
    bool operator==(const SummaryFlashState&) const = default;
};

struct OrderFlashState {
    SummaryFlashKind kind = SummaryFlashKind::increase;
    KdsDateTime expiresAt;
    bool operator==(const OrderFlashState&) const = default;
};

struct OrdersRuntimeState {
    // Summary key -> flash of that summary chip.
    std::map<std::string, SummaryFlashState> summaryFlashStates;
    // Order id -> flash of that order card.
    std::map<std::string, OrderFlashState> orderFlashStates;
    // Item flash key (order id, "::", item id) -> flash of that item row.
    std::map<std::string, OrderFlashState> itemFlashStates;
    // The keys and kinds of the last summary event; they never expire.
    std::set<std::string> lastSummaryChangeKeys;
    std::map<std::string, SummaryFlashKind> lastSummaryChangeKinds;
    // The order the board should scroll to; the sequence grows by one with
    // every request, so the board can tell a new request from one it handled.
    std::optional<std::string> autoScrollOrderId;
    std::int64_t autoScrollSequence = 0;

    bool operator==(const OrdersRuntimeState&) const = default;
};

} // namespace kds
