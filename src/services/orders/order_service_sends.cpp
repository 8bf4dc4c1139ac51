// What this station tells the next station, the prep/expo station and the
// point of sale when its staff finish or reopen work. The station commands
// are collected into the running commit (`change`), so they are stored with
// the order change in one transaction. A switch that is off or a target that
// is not set simply sends nothing (a target chosen by id and not found yet
// is set: its commands wait in the outbox).
#include "services/clover/clover_print_sync_identity.h"
#include "services/orders/order_service.h"

namespace kds {

Task<> OrderService::_maybeSendForwardDelta(Order order, OrderItem item, std::int64_t delta,
                                            ScreenCommLocalChange* change) {
    if (delta == 0 || !_screenComm.sendToNextEnabled() || !_screenComm.hasSendTarget(ScreenCommSendChannel::sendToNext)) {
        co_return;
    }
    auto sending = _screenComm.sendItemForwardUpdate(delta, item.toJson(), order.toJson(), change);
    co_await std::move(sending);
}

Task<> OrderService::_sendForwardRemainingForOrder(std::string orderId, ScreenCommLocalChange* change) {
    if (!_screenComm.sendToNextEnabled()) co_return;
    const auto index = _indexOf(orderId);
    if (!index) co_return;
    // A copy: the list may change while the sends wait.
    const Order order = (*_activeOrders)[*index];
    for (const OrderItem& item : order.items()) {
        co_await _maybeSendForwardDelta(order, item, item.effectiveRemainingQuantity(), change);
    }
}

void OrderService::_notifyForwardDelta(const Order& order, const OrderItem& item, std::int64_t delta) {
    // Told exactly when the command went into the outbox: also for a target
    // chosen by id that discovery has not found yet (its name unknown).
    const auto target = _screenComm.sendTarget(ScreenCommSendChannel::sendToNext);
    if (delta == 0 || !_screenComm.sendToNextEnabled() || !target) return;
    _pos.notifyItemForwarded(delta, item, order.id(), target->deviceId(), target->stationName());
}

Task<> OrderService::_sendPrepExpoStatus(Order order, OrderItem item, std::int64_t remainingQuantity, bool isCompleted,
                                         ScreenCommLocalChange* change) {
    auto sending = _screenComm.sendItemStatus(isCompleted, item.id(), CloverPrintSyncIdentity::orderId(order),
                                              remainingQuantity, CloverPrintSyncIdentity::itemId(order, item), change);
    co_await std::move(sending);
}

} // namespace kds
