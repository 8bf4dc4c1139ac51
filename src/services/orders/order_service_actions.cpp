// Staff actions: start, bump, recall, header tap, item changes, clear all.
//
// Each action's store change runs as one action turn: find the order by id,
// commit (with its station commands when other stations must hear of it),
// change the list, emit, notify the point of sale. Delivery of the outbox and
// prints follow after the turn.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "services/clover/clover_print_sync_identity.h"
#include "services/orders/order_print_items.h"
#include "services/orders/order_service.h"

namespace kds {

// --- start --------------------------------------------------------------------

Task<> OrderService::startOrder(std::string orderId) {
    // The lambda is a plain function that calls _startTurn, whose parameter is by value, so the
    // turn's own frame holds the id for as long as it runs. The other actions hand their turns to
    // _serialized in the same way.
    auto job = [this, orderId] { return _startTurn(orderId); };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
}

Task<> OrderService::_startTurn(std::string orderId) {
    // The lookup belongs inside the turn: while this action waited in the queue, an earlier one
    // may have moved or removed the order. An unknown id ends the turn with no save and no event.
    const auto index = _indexOf(orderId);
    if (!index) co_return;
    const KdsDateTime now = _clock.now();
    // The order is replaced as a whole value, and a startedAt that was already set is overwritten
    // with the current time. The index is used before the first co_await, while it still matches
    // the list.
    const Order started = (*_activeOrders)[*index].copyWith([&](Order::Fields& f) { f.startedAt = now; });
    (*_activeOrders)[*index] = started;
    co_await _repository.saveOrder(started);
    _emitOrders();
    _orderUpdatedStream.add(started);
}

// --- bump -----------------------------------------------------------------------

Task<> OrderService::bumpOrder(std::string orderId) {
    auto bumping = _bumpOrderInternal(std::move(orderId), true);
    co_await std::move(bumping);
}

// Runs the store and list change as a queued turn, then does the slow work (delivery, print,
// statistics) outside it so the next action need not wait. The result is the order as it was
// before completion, or nullopt if it was not active. receivedCommand matters only when local is
// false.
Task<std::optional<Order>> OrderService::_bumpOrderInternal(std::string orderId, bool local, bool printOutstanding,
                                                            std::optional<ScreenCommand> receivedCommand) {
    auto job = [this, orderId, local, receivedCommand] { return _bumpTurn(orderId, local, receivedCommand); };
    auto running = _serialized(std::move(job));
    const std::optional<Order> bumped = co_await std::move(running);
    // Two bumps of the same order both queue. The first removes it, the second finds no index and
    // gets nullopt here, so it neither prints nor delivers.
    if (!bumped) co_return std::nullopt;

    // Delivery waits until the turn has committed, and comes before the print so that a slow
    // printer does not hold up the other stations. A received bump has no send step, so it has
    // nothing of its own to deliver.
    if (local) co_await _deliverOutbox();
    if (printOutstanding) {
        auto printing = _runtimeEffectsService.printOutstandingOnBump(*bumped, outstandingPrintItems(*bumped));
        // A bump received from another station is acknowledged once stored:
        // the print (a printer may take seconds to answer or time out) runs
        // after, outside the one inbound chain of all stations.
        if (local) co_await std::move(printing);
        else startDetached(std::move(printing), "OrderService: Print on bump failed");
    }
    _updatePosStats();
    co_return bumped;
}

Task<std::optional<Order>> OrderService::_bumpTurn(std::string orderId, bool local,
                                                   std::optional<ScreenCommand> receivedCommand) {
    const auto index = _indexOf(orderId);
    if (!index) co_return std::nullopt;
    // This must be a copy, not a reference: the turn suspends during the commit and erases the
    // list element afterwards, yet the order is still read for the forward notices and returned.
    const Order order = (*_activeOrders)[*index];
    const Order snapshot = _cleanupService.snapshotCompletedOrder(order, _clock.now(), _deviceId());

    // Completion is written through the transaction handed in, so it is stored together with
    // whatever the commit itself records. Both the local and the received path use this same step.
    ScreenCommunicationService::PersistStep persist = [this, snapshot](StoreTransaction& tx) -> Task<> {
        co_await _repository.completeOrder(snapshot, &tx);
    };
    if (local) {
        // Commands are gathered into the change passed in instead of being sent at once;
        // _deliverOutbox follows after the turn. The remaining quantities are always offered for
        // forwarding, while the order sync is added if any one of the three conditions below
        // holds.
        ScreenCommunicationService::SendStep send = [this, orderId, snapshot](ScreenCommLocalChange& change) -> Task<> {
            co_await _sendForwardRemainingForOrder(orderId, &change);
            if (_screenComm.prepExpoEnabled() || _screenComm.multiClearEnabled() ||
                _screenComm.screenCommMode() == ScreenCommMode::multiClear) {
                co_await _screenComm.sendOrderSync(CloverPrintSyncIdentity::orderId(snapshot), snapshot.orderNumber(),
                                                   &change);
            }
        };
        auto committing = _screenComm.commitLocalChange(std::move(send), std::move(persist));
        co_await std::move(committing);
    } else {
        // A caller that gave no command still gets its completion stored, under a
        // default-constructed ScreenCommand.
        auto committing = _screenComm.commitReceivedChange(receivedCommand.value_or(ScreenCommand{}), std::move(persist));
        co_await std::move(committing);
    }

    // The list changes after the commit, so a commit that throws leaves the order on the board.
    // Removal goes by id because the index found above may be stale once the turn has been
    // suspended.
    std::erase_if(*_activeOrders, [&](const Order& o) { return o.id() == orderId; });
    _previousStates.erase(orderId);
    _emitOrders();
    _orderRemovedStream.add(orderId);
    _pos.notifyOrderBumped(snapshot);

    if (local) {
        // The target is read once, so all notices of this bump name the same station.
        const auto target = _screenComm.sendTarget(ScreenCommSendChannel::sendToNext);
        for (const OrderItem& item : order.items()) {
            const std::int64_t remaining = item.effectiveRemainingQuantity();
            // An item with 2 remaining is reported with 2 and one with 0 is skipped. No notice
            // goes out when sending to the next station is off or has no target.
            if (remaining == 0 || !_screenComm.sendToNextEnabled() || !target) continue;
            _pos.notifyItemForwarded(remaining, item, order.id(), target->deviceId(), target->stationName());
        }
    }
    // Returns the order from before completion, not the snapshot, because callers work out from it
    // what is still to be printed.
    co_return order;
}

// --- recall ---------------------------------------------------------------------

Task<> OrderService::recallOrder(std::string orderId) {
    auto recalling = _recallOrderInternal(std::move(orderId), true);
    co_await std::move(recalling);
}

Task<> OrderService::_recallOrderInternal(std::string orderId, bool local,
                                          std::optional<ScreenCommand> receivedCommand) {
    auto job = [this, orderId, local, receivedCommand] { return _recallTurn(orderId, local, receivedCommand); };
    auto running = _serialized(std::move(job));
    const bool recalled = co_await std::move(running);
    if (!recalled) co_return;
    if (local) co_await _deliverOutbox();
    _updatePosStats();
}

// Ends in one of two ways: merged into an active order with the same id, or inserted into the list
// as a separate card. Returns false if the store step produced no order.
Task<bool> OrderService::_recallTurn(std::string orderId, bool local, std::optional<ScreenCommand> receivedCommand) {
    std::optional<Order> recalled;
    // A ticket sent again after its bump is active under the same id: the
    // recalled order is merged into it as a re-send would be, so one card and
    // one stored record keep both.
    std::optional<Order> mergedInto;
    // The two results are captured by reference so that the code after the commit can see them.
    // They live in this coroutine's frame, which stays suspended, and so alive, while the commit
    // is awaited.
    ScreenCommunicationService::PersistStep persist = [this, orderId, &recalled, &mergedInto](StoreTransaction& tx) -> Task<> {
        recalled = co_await _repository.recallOrder(orderId, &tx);
        if (const auto index = _indexOf(orderId)) {
            // This reference points into the live list, so it is used up before the co_await on
            // the save, during which the list could change.
            const Order& active = (*_activeOrders)[*index];
            auto items = _mergeIncomingItems(active.items(), recalled->items());
            mergedInto = active.isAddOn() ? _mergedAddOnOrder(active, *recalled, std::move(items))
                                          : _mergedPlainOrder(active, *recalled, std::move(items));
            co_await _repository.saveOrder(*mergedInto, &tx);
        }
    };
    if (local) {
        std::optional<Order> completed;
        // The send step needs the whole completed order to derive its sync identity, so a local
        // recall looks it up first. The search covers just what getCompletedOrders returns for the
        // limit.
        for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) {
            if (order.id() == orderId) {
                completed = order;
                break;
            }
        }
        // Thrown before the commit begins, so neither the store nor the board has changed. The
        // exception reaches the caller of recallOrder through the awaited tasks.
        if (!completed) throw StateError("Order not found");
        ScreenCommunicationService::SendStep send = [this, completed](ScreenCommLocalChange& change) -> Task<> {
            co_await _screenComm.sendOrderRecall(CloverPrintSyncIdentity::orderId(*completed), &change);
        };
        auto committing = _screenComm.commitLocalChange(std::move(send), std::move(persist));
        co_await std::move(committing);
    } else {
        auto committing = _screenComm.commitReceivedChange(receivedCommand.value_or(ScreenCommand{}), std::move(persist));
        co_await std::move(committing);
    }
    if (!recalled) co_return false;

    if (mergedInto) {
        // Looked up again because the commit suspended the turn. Assigning in place keeps the card
        // at its position, where the plain recall below inserts a new one.
        if (const auto index = _indexOf(orderId)) (*_activeOrders)[*index] = *mergedInto;
        _emitOrders();
        _orderUpdatedStream.add(*mergedInto);
        _pos.notifyOrderRecalled(orderId);
        co_return true;
    }

    const bool prioritize = _settings && _settings->prioritizeRecalledOrders();
    // Without settings, or with the option off, the order goes to the end. An index equal to the
    // list size is also valid for the insert below and means append.
    const std::size_t at = prioritize ? _recalledOrderInsertIndex() : _activeOrders->size();
    _activeOrders->insert(_activeOrders->begin() + static_cast<std::ptrdiff_t>(at), *recalled);
    // The bump erased this entry, so the order's state has to be recorded again now that it is
    // back on the board.
    _previousStates[recalled->id()] = _currentOrderState(*recalled);
    _notePrintedOrder(*recalled);
    _emitOrders();
    _orderAddedStream.add(*recalled);
    _pos.notifyOrderRecalled(orderId);
    co_return true;
}

// Finds the first order that is still open: not completed, not all items done and not cancelled.
// With the list cancelled, completed, open, open the result is 2, so the recalled order goes ahead
// of the open ones but behind the leading finished ones. With no open order it is the list size.
std::size_t OrderService::_recalledOrderInsertIndex() const {
    for (std::size_t i = 0; i < _activeOrders->size(); ++i) {
        const Order& order = (*_activeOrders)[i];
        if (!order.completedAt() && !order.hasAllItemsCompleted() && order.cancelState() == CancelState::none) {
            return i;
        }
    }
    return _activeOrders->size();
}

// --- header tap -------------------------------------------------------------------

Task<> OrderService::closeOrderFromHeader(std::string orderId, HeaderTapAction action) {
    // This lookup merely chooses between bump and removal. Both paths look the order up again
    // inside their own turn, so a change in between is noticed there.
    const auto index = _indexOf(orderId);
    if (!index) co_return;
    // The cancel state of an order never changes, so it can be read outside a turn.
    if ((*_activeOrders)[*index].cancelState() == CancelState::none) {
        // The last argument turns off the print of outstanding items, because the header action
        // prints its own selection below; otherwise a tap could print items twice.
        auto bumping = _bumpOrderInternal(orderId, true, false);
        const std::optional<Order> bumped = co_await std::move(bumping);
        if (!bumped) co_return;
        // From the order as the bump found it, before it was completed.
        auto printing = _runtimeEffectsService.printHeaderItems(OrderServiceHeaderPrintItemsBuilder::build(*bumped, action),
                                                               *bumped);
        co_await std::move(printing);
        co_return;
    }
    // A cancelled ticket is deleted, not completed: no station commands, no print and no point of
    // sale notice, just the list, the store and the removal event.
    auto job = [this, orderId] { return _removeCancelTicketTurn(orderId); };
    auto running = _serialized(std::move(job));
    const bool removed = co_await std::move(running);
    if (removed) _updatePosStats();
}

Task<bool> OrderService::_removeCancelTicketTurn(std::string orderId) {
    const auto index = _indexOf(orderId);
    if (!index) co_return false;
    co_await _removeOrderAt(*index);
    _emitOrders();
    co_return true;
}

Task<> OrderService::_removeOrderAt(std::size_t index) {
    // The id is copied first because the erase destroys the element it comes from. The index is
    // not checked here, so the caller must have found it in the same turn with no suspension in
    // between.
    const std::string id = (*_activeOrders)[index].id();
    _activeOrders->erase(_activeOrders->begin() + static_cast<std::ptrdiff_t>(index));
    _previousStates.erase(id);
    co_await _repository.deleteOrder(id);
    _orderRemovedStream.add(id);
}

// --- item changes -----------------------------------------------------------------

Task<> OrderService::toggleItemCompletion(std::string orderId, std::string itemId) {
    // The empty quantity selects the toggle in _itemChangeTurn; the override below passes a number
    // through the same turn.
    auto job = [this, orderId, itemId] { return _itemChangeTurn(orderId, itemId, std::nullopt); };
    auto running = _serialized(std::move(job));
    const std::optional<ItemChangeOutcome> outcome = co_await std::move(running);
    if (!outcome) co_return;
    co_await _deliverOutbox();
    const OrderItemStateChange& change = outcome->change;
    // Prints when the change completed something and left nothing open. A delta of 3 with 0
    // remaining prints 3, a delta of 2 with 1 remaining prints nothing, and reopening an item,
    // with no positive delta, prints nothing either.
    if (change.completedDelta > 0 && change.updatedItem.effectiveRemainingQuantity() == 0) {
        const bool combine = _settings ? _settings->combineItemPrints() : true;
        auto printing = _runtimeEffectsService.printCompletionDelta(combine, change.completedDelta, change.previousItem,
                                                                    outcome->order);
        co_await std::move(printing);
    }
}

Task<> OrderService::overrideItemRemainingQuantity(std::string orderId, std::string itemId, std::int64_t quantity) {
    auto job = [this, orderId, itemId, quantity] { return _itemChangeTurn(orderId, itemId, quantity); };
    auto running = _serialized(std::move(job));
    const std::optional<ItemChangeOutcome> outcome = co_await std::move(running);
    if (!outcome) co_return;
    co_await _deliverOutbox();
    const OrderItemStateChange& change = outcome->change;
    // Unlike the toggle, an override also prints partial progress: a delta of 2 is printed even if
    // 3 remain. Raising the remaining quantity gives no positive delta and prints nothing.
    if (change.completedDelta > 0) {
        const bool combine = _settings ? _settings->combineItemPrints() : true;
        auto printing = _runtimeEffectsService.printCompletionDelta(combine, change.completedDelta, change.previousItem,
                                                                    outcome->order);
        co_await std::move(printing);
    }
}

Task<std::optional<OrderService::ItemChangeOutcome>> OrderService::_itemChangeTurn(
    std::string orderId, std::string itemId, std::optional<std::int64_t> overrideQuantity) {
    const auto index = _indexOf(orderId);
    if (!index) co_return std::nullopt;
    const Order order = (*_activeOrders)[*index];
    const KdsDateTime now = _clock.now();
    const std::optional<std::string> deviceId = _deviceId();
    // The test is whether a quantity was given, not its value, so an override to 0 is still an
    // override and does not fall through to the toggle.
    std::optional<OrderItemStateChange> change =
        overrideQuantity ? _itemStateService.overrideRemainingQuantity(deviceId, itemId, now, order, *overrideQuantity)
                         : _itemStateService.toggleCompletion(deviceId, itemId, now, order);
    if (!change) co_return std::nullopt;
    // What is stored and shown is this order, not change->updatedOrder, since reopening an item
    // may also restart the ticket's timing.
    const Order updated = _restartVisibleTicketTimingIfReopened(change->updatedOrder, order, now);
    co_await _commitItemChange(order, updated, *change);
    // Returns the order from before the change, which the callers need for printing. The move is
    // allowed because _commitItemChange received its own copy.
    co_return ItemChangeOutcome{order, std::move(*change)};
}

// Takes both versions of the order: commands and forward notices are worked out from the old one
// and its previous item, while the new one is stored and put on the board.
Task<> OrderService::_commitItemChange(Order order, Order updatedOrder, OrderItemStateChange change) {
    const OrderItem previous = change.previousItem;
    const std::int64_t delta = change.completedDelta;
    const std::int64_t remaining = change.updatedItem.effectiveRemainingQuantity();
    const bool completed = change.updatedItem.isCompleted();
    ScreenCommunicationService::SendStep send = [this, order, previous, delta, remaining,
                                                 completed](ScreenCommLocalChange& collector) -> Task<> {
        co_await _maybeSendForwardDelta(order, previous, delta, &collector);
        co_await _sendPrepExpoStatus(order, previous, remaining, completed, &collector);
    };
    ScreenCommunicationService::PersistStep persist = [this, updatedOrder](StoreTransaction& tx) -> Task<> {
        co_await _repository.saveOrder(updatedOrder, &tx);
    };
    auto committing = _screenComm.commitLocalChange(std::move(send), std::move(persist));
    co_await std::move(committing);

    // The index is looked up anew after the commit, as the list may have changed while it was
    // awaited.
    if (const auto index = _indexOf(order.id())) {
        (*_activeOrders)[*index] = updatedOrder;
        _emitOrders();
        _orderUpdatedStream.add(updatedOrder);
    } else {
        // Only an operation outside the action queue can have taken it meanwhile.
        logError("OrderService: item change of " + order.id() + " committed after the order left the board");
    }
    // Runs in both cases above, since the change is committed by now even if the card is gone.
    _notifyForwardDelta(order, previous, delta);
    _pos.notifyItemBumped(order.id(), change.updatedItem);
}

// --- clear all ----------------------------------------------------------------------

Task<> OrderService::clearAllOrders() {
    auto job = [this] { return _clearAllTurn(); };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
}

Task<> OrderService::_clearAllTurn() {
    // The store is cleared before the board, so if this throws the orders stay visible.
    co_await _repository.clearAllOrders();
    co_await _repository.cleanupOldOrders(std::chrono::microseconds::zero(), 0);
    // A new list replaces the old one instead of emptying it, so anyone still holding the previous
    // shared pointer keeps an unchanged list.
    _activeOrders = std::make_shared<OrderList>();
    _previousStates.clear();
    _emitOrders();
    _updatePosStats();
}

} // namespace kds
