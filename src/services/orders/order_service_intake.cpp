// Ticket intake: every complete ticket (point of sale, printed Clover ticket,
// add-on ticket) becomes a new active order, is merged into the active order
// it re-sends, or is ignored as a replay of a ticket the kitchen completed.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "data/models/order_limits.h"
#include "services/orders/order_service.h"

namespace kds {

namespace {
// A write nobody waits for keeps its own copy of the order.
Task<> saveCopy(OrderRepository& repository, Order order) { co_await repository.saveOrder(order); }
} // namespace

void OrderService::handleNewOrder(Order order) {
    auto job = [this, order] { return _handleNewOrder(order, false); };
    startDetached(_serialized(std::move(job)), "OrderService: new order");
}

Task<> OrderService::_handleDurableNewOrder(Order order, std::optional<std::string> messageId) {
    auto taking = _takeDurableTicket(std::move(order), std::move(messageId), false);
    co_await std::move(taking);
}

Task<std::optional<std::string>> OrderService::handlePrintJob(Order order) {
    auto taking = _takeDurableTicket(std::move(order), std::nullopt, true);
    co_return co_await std::move(taking);
}

Task<std::optional<std::string>> OrderService::_takeDurableTicket(Order order, std::optional<std::string> messageId,
                                                                  bool printJob) {
    // Filled by the turn, awaited after it (this frame outlives the turn).
    TicketSyncs syncs;
    std::optional<std::string> repeated;
    auto job = [this, order, messageId, printJob, &syncs, &repeated] {
        PosMessageWork work = [this, order, printJob, &syncs, &repeated](StoreTransaction* tx) -> Task<> {
            if (tx) {
                co_await _handleNewOrder(order, true, false, tx);
                co_return;
            }
            std::optional<RepeatedPrint> same;
            if (printJob) same = _repeatedPrint(order);
            if (same) {
                repeated = same->order.id();
                if (same->onBoard && !(_lastTicketSync && !_lastTicketSync->isCompleted())) {
                    // Written and synced again unless a ticket sync is under
                    // way (it began after the order was applied, and the
                    // acknowledgement waits for it below): a sync that failed
                    // may have left the order's pages marked written, so no
                    // later sync of another ticket vouches for it.
                    co_await _storeTicket(same->order, nullptr, &syncs);
                }
            } else {
                co_await _handleNewOrder(order, true, false, nullptr, &syncs);
            }
            if (!syncs.empty()) {
                _lastTicketSync = syncs.back();
            } else if (_lastTicketSync && !_lastTicketSync->isCompleted()) {
                // Nothing stored (a replay, an unchanged add-on re-send, a
                // repeated print): the acknowledgement still vouches for the
                // ticket it matched, which may be syncing yet. The latest
                // ticket sync covers it.
                syncs.push_back(*_lastTicketSync);
            }
        };
        return _inPosMessage(messageId, std::move(work), true);
    };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
    // The sender is told only once the ticket is on the disk: a failed sync
    // fails this call, so it is not acknowledged (the order stays on the
    // board, applied in the store; a re-send is recognised and syncs again).
    for (const auto& sync : syncs) co_await sync.result();
    co_return repeated;
}

Task<> OrderService::_storeTicket(const Order& order, StoreTransaction* tx, TicketSyncs* syncs) {
    // A transaction's commit syncs its journal: as durable as a synced write.
    if (tx) {
        co_await _repository.saveOrder(order, tx);
    } else if (syncs) {
        auto applying = _repository.applyOrderDurably(order);
        syncs->push_back(co_await std::move(applying));
    } else {
        co_await _repository.saveOrderDurably(order);
    }
}

Task<> OrderService::_handleNewOrder(Order order, bool durable, bool emitBeforeSave, StoreTransaction* tx,
                                     TicketSyncs* syncs) {
    // Cancel and add-on tickets keep their own time; a plain ticket counts from now.
    const bool ownTime = order.cancelState() != CancelState::none || order.isAddOn();
    const KdsDateTime fallbackReceivedAt = ownTime ? order.createdAt() : _clock.now();
    const Order ticket = _cleanupService.normalizeOrder(order, fallbackReceivedAt);

    if (ticket.cancelState() != CancelState::none) {
        co_await _handleIncomingCancelTicket(ticket, durable, tx);
        co_return;
    }
    if (_isReplayOfCompletedTicket(ticket)) co_return;

    const auto& list = *_activeOrders;
    if (ticket.isAddOn()) {
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const Order& o) { return o.id() == ticket.id() && o.isAddOn(); });
        if (found != list.end()) {
            co_await _mergeResend(*found, ticket, fallbackReceivedAt, durable, emitBeforeSave, true, tx, syncs);
            co_return;
        }
    } else {
        const std::string& key = _posOrderIdOf(ticket);
        auto found = std::find_if(list.begin(), list.end(), [&](const Order& o) {
            return _posOrderIdOf(o) == key && !o.isAddOn() && o.cancelState() == CancelState::none;
        });
        if (found != list.end()) {
            co_await _mergeResend(*found, ticket, fallbackReceivedAt, durable, emitBeforeSave, false, tx, syncs);
            co_return;
        }
    }
    co_await _appendNewOrder(ticket, durable, emitBeforeSave, tx, syncs);
}

Task<> OrderService::_mergeResend(Order existing, Order ticket, KdsDateTime fallbackReceivedAt, bool durable,
                                  bool emitBeforeSave, bool addOn, StoreTransaction* tx, TicketSyncs* syncs) {
    const std::vector<OrderItem> delta = _incomingDeltaItems(existing.items(), ticket.items());
    std::vector<OrderItem> items = _mergeIncomingItems(existing.items(), ticket.items());
    Order merged = addOn ? _mergedAddOnOrder(existing, ticket, std::move(items))
                         : _mergedPlainOrder(existing, ticket, std::move(items));
    merged = _restartVisibleTicketTimingIfReopened(merged, existing, fallbackReceivedAt);
    // An add-on re-send that changes nothing leaves no trace; a plain one is
    // always written and announced.
    if (addOn && merged == existing) co_return;
    // A re-send grows the order it merges into: the limits hold for the result.
    if (const auto problem = orderLimitProblem(merged)) {
        throw FormatError("Order " + merged.id() + " refused: " + *problem);
    }

    // Replaces the order found by its id; an order that left the board
    // meanwhile is not brought back.
    auto replace = [this, merged, id = existing.id()] {
        if (const auto index = _indexOf(id)) (*_activeOrders)[*index] = merged;
    };
    auto announce = [this, merged, delta](bool later) {
        _emitOrders();
        // Once committed: the order as it is by then (a later step of an
        // update may have changed it).
        const auto index = later ? _indexOf(merged.id()) : std::nullopt;
        _orderUpdatedStream.add(index ? (*_activeOrders)[*index] : merged);
        if (!delta.empty()) _emitSummaryDelta(SummaryFlashKind::increase, delta);
        _updatePosStats();
    };
    // Written with a message's transaction: shown once that is committed
    // (see _boardAfterCommit).
    const bool afterCommit = tx && _afterCommit;
    const bool saveFirst = durable && (addOn || !emitBeforeSave);
    if (saveFirst) {
        co_await _storeTicket(merged, tx, syncs);
        if (afterCommit && _boardAfterCommit) {
            _afterCommit->push_back([replace, announce]() -> Task<> {
                replace();
                announce(false);
                co_return;
            });
            co_return;
        }
        replace();
    } else {
        replace();
        if (durable) {
            co_await _storeTicket(merged, tx, syncs);
        } else {
            startDetached(saveCopy(_repository, merged), "OrderService: save merged order");
        }
    }
    if (afterCommit) {
        _afterCommit->push_back([announce]() -> Task<> {
            announce(true);
            co_return;
        });
        co_return;
    }
    announce(false);
}

Task<> OrderService::_appendNewOrder(Order ticket, bool durable, bool emitBeforeSave, StoreTransaction* tx,
                                     TicketSyncs* syncs) {
    if (const auto problem = orderLimitProblem(ticket)) {
        throw FormatError("Order " + ticket.id() + " refused: " + *problem);
    }
    // A durable ticket is acknowledged to its sender once it is synced (here,
    // or after the turn with `syncs`), so a power cut right after cannot lose it.
    if (durable && !emitBeforeSave) co_await _storeTicket(ticket, tx, syncs);
    // Written with a message's transaction, the order is stored only once
    // that is committed: then it goes on the board, sounds and prints. A
    // failed commit leaves no card, no sound and no paper ticket behind.
    const bool afterCommit = tx && _afterCommit;
    if (afterCommit && _boardAfterCommit && !emitBeforeSave) {
        // The room it takes on a full board is made in the same transaction.
        std::vector<std::string> making;
        if (_activeOrders->size() >= OrderCleanupService::kMaxActiveOrders) {
            OrderList withTicket = *_activeOrders;
            withTicket.push_back(ticket);
            const std::set<std::string> protectedIds{ticket.id()};
            making = co_await _moveStaleOrders(withTicket, protectedIds, false, tx);
        }
        _afterCommit->push_back([this, ticket, making]() -> Task<> {
            _placeNewOrder(ticket);
            _showNewOrder(ticket, false);
            _takeOffBoard(making);
            co_return;
        });
        co_return;
    }
    _placeNewOrder(ticket);
    if (durable && emitBeforeSave) {
        co_await _storeTicket(ticket, tx, syncs);
    } else if (!durable) {
        startDetached(saveCopy(_repository, ticket), "OrderService: save new order");
    }
    if (afterCommit) {
        // On the board already, for the message's later steps to find (see
        // _boardAfterCommit); heard and printed once committed.
        _afterCommit->push_back([this, ticket]() -> Task<> { co_await _announceNewOrder(ticket, nullptr, true); });
        co_return;
    }
    co_await _announceNewOrder(ticket, tx, false);
}

void OrderService::_showNewOrder(const Order& ticket, bool later) {
    _emitOrders();
    // Once committed: the order as it is by then (a later step of an update
    // may have changed it).
    const auto index = later ? _indexOf(ticket.id()) : std::nullopt;
    _orderAddedStream.add(index ? (*_activeOrders)[*index] : ticket);
    _emitSummaryDelta(SummaryFlashKind::increase, ticket.items());
    startDetached(_runtimeEffectsService.onNewOrder(ticket), "OrderService: new order effects");
    _updatePosStats();
}

void OrderService::_placeNewOrder(const Order& ticket) {
    _activeOrders->push_back(ticket);
    _previousStates[ticket.id()] = _currentOrderState(ticket);
    _notePrintedOrder(ticket);
}

Task<> OrderService::_announceNewOrder(Order ticket, StoreTransaction* tx, bool later) {
    _showNewOrder(ticket, later);
    std::set<std::string> protectedIds{ticket.id()};
    co_await _cleanupAfterStoredChange(std::move(protectedIds), tx);
}

} // namespace kds
