#pragma once
// The engine's merge of a re-sent ticket's lines, reached by the tests that pin it.
#include <vector>

#include "data/models/order_item.h"
#include "services/orders/order_service.h"

namespace kds {

class OrderServiceTestPeer {
public:
    static std::vector<OrderItem> mergeIncomingItems(const std::vector<OrderItem>& existing,
                                                     const std::vector<OrderItem>& incoming) {
        return OrderService::_mergeIncomingItems(existing, incoming);
    }
    static std::vector<OrderItem> incomingDeltaItems(const std::vector<OrderItem>& existing,
                                                     const std::vector<OrderItem>& incoming) {
        return OrderService::_incomingDeltaItems(existing, incoming);
    }
};

} // namespace kds
