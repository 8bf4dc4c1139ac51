#pragma once
// The engine's merge of a re-sent ticket's lines, its printed-job repeat
// lookup and the size of its remembered add-ons, reached by the tests that
// pin them.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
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
    // The order a printed job repeats and whether it is on the board.
    static std::optional<std::pair<std::string, bool>> repeatedPrint(const OrderService& engine, const Order& job) {
        const auto found = engine._repeatedPrint(job);
        if (!found) return std::nullopt;
        return std::make_pair(found->order.id(), found->onBoard);
    }
    static std::size_t addOnSignatureCount(const OrderService& engine) { return engine._addOnSignatures.size(); }
    static constexpr std::size_t kMaxAddOnSignatures = OrderService::kMaxAddOnSignatures;
};

} // namespace kds
