#pragma once
// Which segment a lane scrolls to: the part holding the search match or the
// highlighted summary item, and the first part of an order the board was asked
// to show. Positions are column indices (column layout) or tile tops (tiled).
// The focus key "orderId|summaryKey|position" (summary key "null" when none)
// keeps the lane from scrolling to the same match on every redraw; the handled
// sequence keeps one auto-scroll request from being served twice.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/order_card/order_lane_card_segment.h"

namespace kds {

struct OrderLaneFocusPlan {
    std::optional<int> focusSegmentIndex;
    std::optional<double> focusTarget;
    std::optional<std::string> focusKey;
    std::optional<double> autoScrollTarget;
    std::int64_t handledAutoScrollSequence = 0;

    bool operator==(const OrderLaneFocusPlan&) const = default;
};

class OrderLaneFocusPlanner {
public:
    // positions: one per segment.
    OrderLaneFocusPlan plan(const OrderLaneCardSegments& segments, const std::vector<double>& positions,
                            const std::optional<std::string>& highlightedOrderId,
                            const std::optional<std::string>& summaryKey,
                            const std::optional<std::string>& lastFocusKey,
                            std::int64_t lastHandledAutoScrollSequence,
                            const std::optional<std::string>& autoScrollOrderId,
                            std::int64_t autoScrollSequence) const;
};

} // namespace kds
