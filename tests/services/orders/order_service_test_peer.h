#pragma once
// The engine's merge of a re-sent ticket's lines and the size of its
// remembered add-ons, reached by the tests that pin them.
#include <cstddef>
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
    static std::size_t addOnSignatureCount(const OrderService& engine) { return engine._addOnSignatures.size(); }
    static constexpr std::size_t kMaxAddOnSignatures = OrderService::kMaxAddOnSignatures;
};

} // namespace kds
