/*
 * Passes the engine's events on to sounds and printing. Settings are pushed into both services
 * first; the event methods then decide which sound or items apply and leave the switches to those
 * services. Sounds and prints within one call are awaited one after another.
 */
#include "services/orders/order_runtime_effects_service.h"

#include "services/orders/order_print_items.h"

namespace kds {

void OrderRuntimeEffectsService::applySettings(const KDSSettings& settings) {
    _printer.configure(settings);
    // A customer display stays silent even with sound switched on.
    _audio.soundEnabled = settings.soundEnabled() && settings.screenMode() != ScreenMode::customer;
    _audio.setVolume(settings.volume());
    _audio.setSoundPreferences({.bumpSoundEnabled = settings.bumpSoundEnabled(),
                                .newOrderSoundEnabled = settings.newOrderSoundEnabled(),
                                .warningLateSoundEnabled = settings.warningLateSoundEnabled()});
}

// The order is taken by value, so the coroutine owns it across its awaits.
Task<> OrderRuntimeEffectsService::onNewOrder(Order order) {
    co_await _audio.playNewOrder();
    if (order.isRush()) co_await _audio.playWarning();
    co_await _printer.printOrderIfEnabled(order);
}

Task<> OrderRuntimeEffectsService::playNewOrderAlert() { co_await _audio.playNewOrder(); }

Task<> OrderRuntimeEffectsService::playRushAlert() { co_await _audio.playWarning(); }

Task<> OrderRuntimeEffectsService::playCancelAlert() { co_await _audio.playCancel(); }

Task<> OrderRuntimeEffectsService::playStateTransitionAlert(OrderState newState,
                                                            std::optional<OrderState> previousState) {
    // An unknown previous state counts as different, so an order first seen as warning sounds at
    // once. An order already in that state does not sound again.
    if (newState == OrderState::warning && previousState != OrderState::warning) {
        co_await _audio.playWarning();
    } else if (newState == OrderState::late && previousState != OrderState::late) {
        co_await _audio.playLate();
    }
}

Task<> OrderRuntimeEffectsService::printOutstandingOnBump(Order order, std::vector<OrderItem> items) {
    if (items.empty()) co_return;
    co_await _printer.printOrderItemsIfEnabled(order, items);
}

Task<> OrderRuntimeEffectsService::printHeaderItems(std::vector<OrderItem> items, Order order) {
    if (items.empty()) co_return;
    // Unlike the bump prints, this does not go through the "IfEnabled" call.
    co_await _printer.printOrderItems(order, items);
}

Task<> OrderRuntimeEffectsService::printCompletionDelta(bool combine, std::int64_t count, OrderItem item,
                                                        Order order) {
    // A negative count means items were reopened, which prints nothing.
    if (count <= 0) co_return;
    if (combine) {
        const std::vector<OrderItem> lines{printCopy(item, count)};
        co_await _printer.printOrderItemsIfEnabled(order, lines);
        co_return;
    }
    const std::vector<OrderItem> single{printCopy(item, 1)};
    // A count of 3 gives three tickets of one unit here, against one line of 3 when combined.
    for (std::int64_t i = 0; i < count; ++i) co_await _printer.printOrderItemsIfEnabled(order, single);
}

} // namespace kds
