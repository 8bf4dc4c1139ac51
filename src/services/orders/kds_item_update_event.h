#pragma once
// Published by the order engine when an update changed the notes or content
// of lines of one order; the orders state highlights those lines.
#include <string>
#include <vector>

namespace kds {

struct KdsItemUpdateEvent {
    // The changed order's own id.
    std::string orderId;
    // The ids of the changed lines, in the order's item order, each once.
    std::vector<std::string> itemIds;

    bool operator==(const KdsItemUpdateEvent&) const = default;
};

} // namespace kds
