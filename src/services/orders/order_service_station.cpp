// Commands from other stations: item completed and order forward (pushed:
// applied at once, nothing answered) and item forward update, item status,
// order sync and order recall (acknowledged: the link waits for the result,
// true once the change and the command's receipt are stored together).
//
// Every handler runs its change as one turn of the engine's action queue and
// stores it through ScreenCommunicationService::commitReceivedChange, so the
// receipt that makes a repeated delivery harmless shares the change's
// transaction. The list is changed only after the commit.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "data/models/order_limits.h"
#include "services/clover/clover_print_sync_identity.h"
#include "services/orders/order_service.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// Readers of the received maps: absent or null gives none, a value of another
// JSON type fails the handler.
std::optional<std::string> readText(const Json& map, const char* key) {
    // On a value that is not an object, find gives end, so a payload of the wrong shape reads as
    // having no fields.
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatError(std::string("Station command: \"") + key + "\" must be text");
    return it->get<std::string>();
}

// A number written with a fraction, such as 2.0, is refused too: it is not an integer to the JSON
// library.
std::optional<std::int64_t> readInt(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) throw FormatError(std::string("Station command: \"") + key + "\" must be an integer");
    return it->get<std::int64_t>();
}

// The pointer leads into the given map, which must stay alive and unchanged while it is used. The
// jobs below hold their own copy of the payload for that.
const Json* readObject(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw FormatError(std::string("Station command: \"") + key + "\" must be an object");
    return &*it;
}

std::optional<std::string> normalized(const std::optional<std::string>& text) {
    return OrderService::_normalizeIdentity(text);
}

// The first index whose item's sync line id or id equals the normalised sync
// line id; failing that, the first whose id or sync line id equals the id.
std::optional<std::size_t> findItemIndex(const std::vector<OrderItem>& items, const std::optional<std::string>& id,
                                         const std::optional<std::string>& syncLineId) {
    const auto line = normalized(syncLineId);
    // A sync line id that matches no item does not end the search; the id below gets its turn.
    if (line) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (normalized(items[i].syncLineId()) == line || normalized(items[i].id()) == line) return i;
        }
    }
    const auto wanted = normalized(id);
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (normalized(items[i].id()) == wanted || normalized(items[i].syncLineId()) == wanted) return i;
    }
    return std::nullopt;
}

// A usable sync line id decides alone here: if it does not match, the item id is not tried, unlike
// in findItemIndex. The first comparison uses the same identity that _sendPrepExpoStatus sends
// out, so a status can find an item that has no sync line id of its own.
bool matchesItemStatusIdentity(const Order& order, const OrderItem& item, const std::optional<std::string>& itemId,
                               const std::optional<std::string>& syncLineId) {
    if (const auto line = normalized(syncLineId)) {
        return CloverPrintSyncIdentity::itemId(order, item) == *line || normalized(item.syncLineId()) == line ||
               normalized(item.id()) == line;
    }
    // With neither id usable no item matches, rather than the first one with a blank id.
    const auto wanted = normalized(itemId);
    if (!wanted) return false;
    return normalized(item.id()) == wanted || normalized(item.syncLineId()) == wanted;
}

// Moves the quantity and the open amount together. From 5 with 2 remaining, +2 gives 7 with 4
// remaining; -3 gives 2 with 0 remaining, which completes the item. An item without a remaining
// amount counts as fully open.
OrderItem applyDeltaToItem(const OrderItem& item, std::int64_t delta) {
    return item.copyWith([&](OrderItem::Fields& f) {
        // Held at zero or above first, since std::clamp below needs an upper bound that is not
        // under its lower one.
        const std::int64_t quantity = std::max<std::int64_t>(0, item.quantity() + delta);
        const std::int64_t remaining =
            std::clamp<std::int64_t>(item.remainingQuantity().value_or(item.quantity()) + delta, 0, quantity);
        f.quantity = quantity;
        f.remainingQuantity = remaining;
        f.isCompleted = remaining == 0;
    });
}

// Applies a forwarded change to the matching line or adds the line. The result can be an order
// with no items, which the caller has to deal with.
Order applyForwardDelta(const Order& order, const OrderItem& incoming, std::int64_t delta) {
    std::vector<OrderItem> items = order.items();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const OrderItem& item) { return OrderService::_sameItemIdentity(item, incoming); });
    if (found == items.end()) {
        // Taking back from a line that is not here changes nothing.
        if (delta < 0) return order;
        // The received item carries the sender's own amounts, so they are zeroed before the delta
        // is applied. An item of quantity 5 forwarded with a delta of 2 comes in as 2, not 7.
        const OrderItem fresh = incoming.copyWith([](OrderItem::Fields& f) {
            f.quantity = 0;
            f.remainingQuantity = 0;
            f.isCompleted = false;
        });
        items.push_back(applyDeltaToItem(fresh, delta));
    } else {
        OrderItem existing = *found;
        // A line without a sync line id takes over the received one, so later updates can match by
        // it.
        if (!existing.syncLineId() && incoming.syncLineId()) {
            existing = existing.copyWith([&](OrderItem::Fields& f) { f.syncLineId = incoming.syncLineId(); });
        }
        const OrderItem changed = applyDeltaToItem(existing, delta);
        // A line taken back to zero leaves the order; one with a quantity but nothing remaining
        // stays as completed.
        if (changed.quantity() != 0) *found = changed;
        else items.erase(found);
    }
    return order.copyWith([&](Order::Fields& f) { f.items = std::move(items); });
}

} // namespace

// To be called once: each call adds another set of listeners. They capture this, so the
// subscriptions must not outlive the service.
void OrderService::_subscribeStationCommands() {
    _subscriptions.push_back(
        _screenComm.itemCompletedStream().listen([this](const ScreenCommand& c) { _handleItemCompleted(c); }));
    _subscriptions.push_back(
        _screenComm.orderForwardStream().listen([this](const ScreenCommand& c) { _handleOrderForward(c); }));
    _subscriptions.push_back(
        _screenComm.itemForwardUpdateStream().listen([this](const ScreenCommand& c) { _handleItemForwardUpdate(c); }));
    _subscriptions.push_back(
        _screenComm.itemStatusStream().listen([this](const ScreenCommand& c) { _handleItemStatus(c); }));
    _subscriptions.push_back(
        _screenComm.orderSyncStream().listen([this](const ScreenCommand& c) { _handleOrderSync(c); }));
    _subscriptions.push_back(
        _screenComm.orderRecallStream().listen([this](const ScreenCommand& c) { _handleOrderRecallFromScreen(c); }));
}

// --- pushed commands ---------------------------------------------------------------

Task<> OrderService::_runPushedCommand(std::function<Task<>()> job, std::string label) {
    // Nobody waits for the result of a pushed command, so a failure ends here in the station log.
    try {
        auto running = _serialized(std::move(job));
        co_await std::move(running);
    } catch (...) {
        _stationLog.logError("", label, label + ": " + detail::describeException(std::current_exception()));
    }
}

// Marks one item as wholly done, whatever amount of it was still open. The item is found by its
// exact id. A command that lacks an id, or names an order or item not on the board, is dropped
// without a message.
void OrderService::_handleItemCompleted(const ScreenCommand& command) {
    // The payload is copied into the job, since the job may run after the handler has returned and
    // the command is gone.
    auto job = [this, payload = command.payload]() -> Task<> {
        const auto orderId = readText(payload, "order_id");
        const auto itemId = readText(payload, "item_id");
        if (!orderId || !itemId) co_return;
        // Looked up inside the turn: jobs run before this one may have changed the list.
        const auto index = _indexOf(*orderId);
        if (!index) co_return;
        const auto sourceDevice = readText(payload, "source_device");
        // This reference into the list is good only until the entry is replaced below. Nothing is
        // awaited in between, and the new order is complete before it is put in.
        const Order& order = (*_activeOrders)[*index];
        std::vector<OrderItem> items = order.items();
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const OrderItem& item) { return item.id() == *itemId; });
        if (found == items.end()) co_return;
        const KdsDateTime now = _clock.now();
        *found = found->copyWith([&](OrderItem::Fields& f) {
            f.remainingQuantity = 0;
            f.isCompleted = true;
            f.completedBy = sourceDevice;
            f.completedAt = now;
        });
        const Order updated = order.copyWith([&](Order::Fields& f) { f.items = std::move(items); });
        (*_activeOrders)[*index] = updated;
        // Pushed commands show the change first and store it last. If the save throws,
        // _runPushedCommand logs it.
        _emitOrders();
        _orderUpdatedStream.add(updated);
        co_await _repository.saveOrder(updated);
    };
    startDetached(_runPushedCommand(std::move(job), "OrderService: item completed from another station"),
                  "OrderService: item completed from another station");
}

// Takes over an order as another station holds it. An order already on the board, by its own or
// its point-of-sale id, is replaced as a whole: its items and their progress are those received,
// with no merging as in _mergeIncomingItems.
void OrderService::_handleOrderForward(const ScreenCommand& command) {
    auto job = [this, payload = command.payload]() -> Task<> {
        const Json* map = readObject(payload, "order");
        if (!map) co_return;
        const Order received = Order::fromJson(*map);
        // A cancelled order is not put on the board, nor does it touch one already there.
        if (received.cancelState() != CancelState::none) co_return;
        // The creation time becomes the time of arrival here, so it comes from this station's
        // clock and not the sender's. The order is normalised first, so that the checks below see
        // it in the form that would be stored.
        const Order order =
            _cleanupService.normalizeOrder(received.copyWith([&](Order::Fields& f) { f.createdAt = _clock.now(); }));
        // Refused before anything is stored or shown: ids the store could not
        // hold (with those made from them), and orders beyond the limits.
        std::optional<std::string> problem = orderIdProblem(order.id());
        if (!problem && order.posOrderId()) problem = orderIdProblem(*order.posOrderId());
        if (!problem) problem = orderLimitProblem(order);
        if (problem) {
            _stationLog.logError("", "refused forward",
                                 "OrderService: refusing order forwarded from another station: " + *problem);
            co_return;
        }

        // Point-of-sale ids are compared only when the received order has one; otherwise two
        // orders without any would be equal and the wrong one replaced.
        const auto found = std::find_if(_activeOrders->begin(), _activeOrders->end(), [&](const Order& active) {
            return active.id() == order.id() || (order.posOrderId() && active.posOrderId() == order.posOrderId());
        });
        std::optional<std::string> replacedId;
        if (found == _activeOrders->end()) {
            _activeOrders->push_back(order);
            _previousStates[order.id()] = OrderState::newOrder;
            // Must follow the push_back: noting can rebuild the index of printed orders from the
            // active list.
            _notePrintedOrder(order);
            _emitOrders();
            _orderAddedStream.add(order);
            // Only an order new to the board sounds the alert; a replacement is silent.
            startDetached(_runtimeEffectsService.playNewOrderAlert(), "OrderService: alert");
        } else {
            // The same point-of-sale order forwarded under another id takes the
            // old record's place on the board and in the store.
            if (found->id() != order.id()) {
                replacedId = found->id();
                const auto state = _previousStates.find(*replacedId);
                if (state != _previousStates.end()) {
                    // Copied out before the erase, which makes the iterator invalid. The state
                    // moves to the new id, so the order keeps the state it was known by.
                    const OrderState kept = state->second;
                    _previousStates.erase(state);
                    _previousStates[order.id()] = kept;
                }
            }
            *found = order;
            _emitOrders();
            _orderUpdatedStream.add(order);
        }
        // The new record is saved before the old one is deleted. If the work stops in between, the
        // order is stored twice rather than not at all.
        co_await _repository.saveOrder(order);
        if (replacedId) co_await _repository.deleteOrder(*replacedId);
    };
    startDetached(_runPushedCommand(std::move(job), "OrderService: order forward from another station"),
                  "OrderService: order forward from another station");
}

// --- acknowledged commands ---------------------------------------------------------

void OrderService::_handleItemForwardUpdate(const ScreenCommand& command) {
    _finishScreenWrite(command, [this](ScreenCommand c) { return _saveItemForwardUpdate(std::move(c)); });
}

void OrderService::_handleItemStatus(const ScreenCommand& command) {
    _finishScreenWrite(command, [this](ScreenCommand c) { return _saveItemStatus(std::move(c)); });
}

void OrderService::_handleOrderSync(const ScreenCommand& command) {
    _finishScreenWrite(command, [this](ScreenCommand c) { return _saveOrderSync(std::move(c)); });
}

void OrderService::_handleOrderRecallFromScreen(const ScreenCommand& command) {
    _finishScreenWrite(command, [this](ScreenCommand c) { return _saveOrderRecallFromScreen(std::move(c)); });
}

void OrderService::_finishScreenWrite(ScreenCommand command, ScreenSaveStep save) {
    // The lambda captures nothing and gets its data as parameters, which the coroutine keeps in
    // its own frame. Captures would live in the lambda object, which is gone when this method
    // returns while the detached task may still be waiting.
    auto finishing = [](OrderService* self, ScreenCommand command, ScreenSaveStep save) -> Task<> {
        // The command keeps the handle: a save step that stores its change
        // through commitReceivedChange has it completed there, so the sender
        // hears as soon as the change is on the disk and the board, the point
        // of sale and the statistics follow. Any other outcome completes it here.
        std::optional<Completion<bool>> handle = command.forwardSavedResult;
        try {
            // Holds copies of the step and the command, as the original command is still used for
            // the call below.
            ScreenCommunicationService::ApplyStep apply = [save, command]() { return save(command); };
            auto processing = self->_screenComm.processReceivedCommand(command, std::move(apply));
            const bool result = co_await std::move(processing);
            if (handle) handle->complete(result);
        } catch (...) {
            logError("Screen command persistence failed: " + detail::describeException(std::current_exception()));
            // A save step that throws, for example on a refused order or a field of the wrong
            // type, is answered with false.
            if (handle) handle->complete(false);
        }
    };
    startDetached(finishing(this, std::move(command), std::move(save)), "OrderService: station command");
}

// Finds the order the item belongs to, works out how much is really new, applies it to a copy and
// stores the result with the receipt. It ends in one of three ways: a completed order is shrunk in
// place, an order with items goes on or stays on the board, or an active order left empty is
// deleted. Result false means the command could not be used; true also covers commands that leave
// nothing to do.
Task<bool> OrderService::_saveItemForwardUpdate(ScreenCommand command) {
    auto job = [this, command]() -> Task<bool> {
        const Json& payload = command.payload;
        const Json* orderMap = readObject(payload, "order");
        const Json* itemMap = readObject(payload, "item");
        const std::int64_t received = readInt(payload, "delta_quantity").value_or(0);
        if (!orderMap || !itemMap || received == 0) co_return false;
        const auto orderId = readText(*orderMap, "id");
        if (!orderId) co_return false;
        const auto posOrderId = readText(*orderMap, "posOrderId");
        // The point-of-sale id is compared only when the sender gave one, so that two orders
        // without it do not match.
        const auto matches = [&](const Order& order) {
            return order.id() == *orderId || (posOrderId && order.posOrderId() == posOrderId);
        };

        std::optional<Order> active;
        if (const auto it = std::find_if(_activeOrders->begin(), _activeOrders->end(), matches);
            it != _activeOrders->end()) {
            active = *it;
        }
        std::optional<Order> completed;
        if (!active) {
            // Completed orders are searched only when none on the board matches, so an active
            // order wins over a completed one.
            for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) {
                if (matches(order)) {
                    completed = order;
                    break;
                }
            }
        }
        if (!active && !completed && received < 0) co_return true; // nothing to take back

        const KdsDateTime now = _clock.now();
        // An order unknown here is built from the sender's, but without its items: only the
        // forwarded item belongs on this board, and it is added below.
        const Order base = active      ? *active
                           : completed ? *completed
                                       : Order::fromJson(*orderMap).copyWith([&](Order::Fields& f) {
                                             f.createdAt = now;
                                             f.items.clear();
                                         });
        const OrderItem incoming = OrderItem::fromJson(*itemMap);
        // The line as it stands before the change; its ledger tells how much of it each source has
        // already forwarded.
        std::optional<OrderItem> existing;
        for (const OrderItem& item : base.items()) {
            if (_sameItemIdentity(item, incoming)) {
                existing = item;
                break;
            }
        }

        std::int64_t delta = received;
        // When the sender gives a running total, that total decides and not the single delta. With
        // 3 in the ledger, a total of 5 adds 2; the same message again gives 5 - 5 = 0. A message
        // that never arrived is made good by the next total.
        const auto forwarded = readInt(payload, "forwarded_quantity");
        std::string sourceId;
        if (forwarded) {
            sourceId = readText(payload, "source_id").value_or(std::string());
            // A total without a source cannot be held against any ledger entry, and a negative
            // total has no meaning here.
            if (sourceId.empty() || *forwarded < 0) co_return false;
            std::int64_t ledger = 0;
            if (existing) {
                const auto entry = existing->forwardedQuantities().find(sourceId);
                if (entry != existing->forwardedQuantities().end()) ledger = entry->second;
            }
            delta = *forwarded - ledger;
        }
        // What was forwarded is already in the order, so the sender is told true and nothing is
        // written.
        if (delta == 0) co_return true;

        Order next = applyForwardDelta(base, incoming, delta);
        // Only an order built from the message brings in new ids; those of a known order are
        // already in use here.
        if (!active && !completed) {
            std::optional<std::string> problem = orderIdProblem(next.id());
            if (!problem && next.posOrderId()) problem = orderIdProblem(*next.posOrderId());
            if (problem) throw FormatError("Forwarded item refused: " + *problem);
        }
        // Checked for known orders as well, since a forwarded item can push an existing order over
        // the limits. The throw comes before anything is stored or shown.
        if (const auto problem = orderLimitProblem(next)) {
            throw FormatError("Forwarded item refused: order " + next.id() + " " + *problem);
        }
        if (forwarded) {
            // Starts from the line's whole ledger, so the totals of other sources are kept. Only
            // this source's entry is replaced, by the new total and not by the delta.
            std::map<std::string, std::int64_t> ledger = existing ? existing->forwardedQuantities()
                                                                  : std::map<std::string, std::int64_t>{};
            ledger[sourceId] = *forwarded;
            // Done after the delta was applied, because the line may not have existed in the order
            // before.
            next = next.copyWith([&](Order::Fields& f) {
                for (OrderItem& item : f.items) {
                    if (_sameItemIdentity(item, incoming)) {
                        item = item.copyWith([&](OrderItem::Fields& i) { i.forwardedQuantities = ledger; });
                    }
                }
            });
        }

        // Taking back from a completed order leaves it completed: its record is rewritten and the
        // board is not touched. Without this branch the order would return to the board because
        // something was removed from it.
        if (completed && delta < 0) {
            ScreenCommunicationService::PersistStep persist = [this, next](StoreTransaction& tx) -> Task<> {
                co_await _repository.completeOrder(next, &tx);
            };
            co_await _screenComm.commitReceivedChange(command, std::move(persist));
            co_return true;
        }
        if (!next.items().empty()) {
            if (completed) {
                // More work for a completed order brings it back to the board as a fresh ticket,
                // with a new creation time and no completion time.
                next = next.copyWith([&](Order::Fields& f) {
                    f.createdAt = now;
                    f.completedAt.reset();
                });
            }
            // Plain copies for the store step, which runs inside commitReceivedChange.
            const bool fromCompleted = completed.has_value();
            const std::string recallId = base.id();
            ScreenCommunicationService::PersistStep persist = [this, next, fromCompleted,
                                                               recallId](StoreTransaction& tx) -> Task<> {
                // The recall and the save use the same transaction, so the order cannot end up
                // taken out of the completed ones without its new content being stored.
                if (fromCompleted) (void)co_await _repository.recallOrder(recallId, &tx);
                co_await _repository.saveOrder(next, &tx);
            };
            co_await _screenComm.commitReceivedChange(command, std::move(persist));
            // The index is looked up after the commit, because one found before the wait could
            // point at another order by now. An order that came from the completed ones, or is
            // new, takes the other branch.
            if (const auto index = active ? _indexOf(base.id()) : std::nullopt) {
                (*_activeOrders)[*index] = next;
                _emitOrders();
                _orderUpdatedStream.add(next);
            } else {
                _activeOrders->push_back(next);
                _previousStates[next.id()] = _currentOrderState(next);
                // After the push_back, as in _handleOrderForward.
                _notePrintedOrder(next);
                _emitOrders();
                _orderAddedStream.add(next);
            }
            // Only added work sounds the alert; taking items back does not.
            if (delta > 0) startDetached(_runtimeEffectsService.playNewOrderAlert(), "OrderService: alert");
            co_return true;
        }
        // The last item was taken back. The order leaves the store first and the board after, so a
        // failed commit leaves it visible.
        if (active) {
            const std::string id = base.id();
            ScreenCommunicationService::PersistStep persist = [this, id](StoreTransaction& tx) -> Task<> {
                co_await _repository.deleteOrder(id, &tx);
            };
            co_await _screenComm.commitReceivedChange(command, std::move(persist));
            std::erase_if(*_activeOrders, [&](const Order& order) { return order.id() == id; });
            _previousStates.erase(id);
            _emitOrders();
            _orderRemovedStream.add(id);
        }
        co_return true;
    };
    auto running = _serialized(std::move(job));
    co_return co_await std::move(running);
}

// Sets how much of one item remains, as another station reports it. The change is built on a copy,
// stored with the receipt, and shown only after that. Result false means the order or the item was
// not found on the board or an id was missing.
Task<bool> OrderService::_saveItemStatus(ScreenCommand command) {
    auto job = [this, command]() -> Task<bool> {
        const Json& payload = command.payload;
        const auto orderId = readText(payload, "order_id");
        const auto itemId = readText(payload, "item_id");
        auto syncLineId = readText(payload, "sync_line_id");
        // The sync line id is accepted under either spelling of its key, the first one winning.
        if (!syncLineId) syncLineId = readText(payload, "syncLineId");
        if (!orderId || !itemId) co_return false;

        // The sender may know the order by another id than this board does, so its id is
        // translated before the lookup.
        const auto localId = CloverPrintSyncIdentity::localOrderId(*_activeOrders, *orderId);
        if (!localId) co_return false;
        const auto index = _indexOf(*localId);
        if (!index) co_return false;
        // A copy, since it is still needed after the commit, when the list may have changed.
        const Order order = (*_activeOrders)[*index];
        std::optional<OrderItem> matched;
        for (const OrderItem& item : order.items()) {
            if (matchesItemStatusIdentity(order, item, itemId, syncLineId)) {
                matched = item;
                break;
            }
        }
        if (!matched || matched->id().empty()) co_return false;

        const auto remainingReceived = readInt(payload, "remaining_quantity");
        const auto flag = payload.find("is_completed");
        // Unlike the fields read above, a flag of another type does not fail the command; it
        // counts as not set.
        const bool completedFlag = flag != payload.end() && flag->is_boolean() && flag->get<bool>();

        const auto at = findItemIndex(order.items(), matched->id(), matched->syncLineId());
        if (!at) co_return false;
        const KdsDateTime now = _clock.now();
        const OrderItem& old = order.items()[*at];
        // The remaining quantity decides: a stored item is completed exactly
        // when nothing of it remains. A bare "completed" claim means nothing remains.
        std::int64_t requested = remainingReceived ? *remainingReceived
                                 : completedFlag   ? 0
                                                   : old.remainingQuantity().value_or(old.quantity());
        // Limited to what the item has: for a quantity of 3, a received 5 becomes 3 and a received
        // -1 becomes 0.
        const std::int64_t remaining = std::clamp<std::int64_t>(requested, 0, std::max<std::int64_t>(0, old.quantity()));
        // A command with 2 remaining and the completed flag set leaves the item open with 2.
        const bool isCompleted = remaining == 0;
        // Both must agree: an item flagged as completed that still has an open amount does not
        // count as done before.
        const bool wasDone = old.isCompleted() && old.remainingQuantity().value_or(old.quantity()) == 0;
        std::optional<KdsDateTime> completedAt;
        // A repeated "done" keeps the first completion time instead of moving it to now. For an
        // item that is open again the time stays empty, which clears the old one.
        if (isCompleted) completedAt = wasDone ? old.completedAt().value_or(now) : now;
        std::vector<OrderItem> items = order.items();
        items[*at] = old.copyWith([&](OrderItem::Fields& f) {
            f.remainingQuantity = remaining;
            f.isCompleted = isCompleted;
            f.completedAt = completedAt;
        });
        Order next = order.copyWith([&](Order::Fields& f) { f.items = std::move(items); });
        next = _restartVisibleTicketTimingIfReopened(next, order, now);

        ScreenCommunicationService::PersistStep persist = [this, next](StoreTransaction& tx) -> Task<> {
            co_await _repository.saveOrder(next, &tx);
        };
        co_await _screenComm.commitReceivedChange(command, std::move(persist));
        // Searched again after the wait. An order that has left the board meanwhile is not put
        // back by this.
        if (const auto again = _indexOf(next.id())) {
            (*_activeOrders)[*again] = next;
            _emitOrders();
            _orderUpdatedStream.add(next);
        }

        // The item is found again in the new order, because the earlier match is a copy from
        // before the change.
        OrderItem changed = *matched;
        for (const OrderItem& item : next.items()) {
            if (matchesItemStatusIdentity(next, item, itemId, syncLineId)) {
                changed = item;
                break;
            }
        }
        // The point of sale hears of the item only if its open amount or completion changed, so a
        // repeated status stays quiet there.
        if (changed.effectiveRemainingQuantity() != matched->effectiveRemainingQuantity() ||
            changed.isCompleted() != matched->isCompleted()) {
            _pos.notifyItemBumped(next.id(), changed);
        }
        co_return true;
    };
    auto running = _serialized(std::move(job));
    co_return co_await std::move(running);
}

// Handles the two whole-order actions, "recall" and "bump"; another action or a missing one gives
// false. Both answer true when the order is already in the wanted state, so a repeated command is
// not reported as a failure.
Task<bool> OrderService::_saveOrderSync(ScreenCommand command) {
    // Both fields are read before the command is moved into the recall below.
    const auto action = readText(command.payload, "action");
    const auto orderId = readText(command.payload, "order_id");
    if (!orderId) co_return false;
    if (action == "recall") {
        auto recalling = _saveOrderRecallFromScreen(std::move(command));
        co_return co_await std::move(recalling);
    }
    if (action != "bump") co_return false;
    // The bump core runs its own turn and finds the order again inside it.
    if (const auto localId = CloverPrintSyncIdentity::localOrderId(*_activeOrders, *orderId)) {
        // The command goes along into the bump. A bump that reports nothing done falls through to
        // the completed orders, where the order may have arrived in the meantime.
        auto bumping = _bumpOrderInternal(*localId, false, true, command);
        const auto bumped = co_await std::move(bumping);
        if (bumped) co_return true;
    }
    // Already bumped here.
    const auto completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    // True when the order is among the recent completed ones, false when it is known in neither
    // list. Only the newest kCompletedLookupLimit orders are searched.
    co_return CloverPrintSyncIdentity::localOrderId(completed, *orderId).has_value();
}

Task<bool> OrderService::_saveOrderRecallFromScreen(ScreenCommand command) {
    const auto orderId = readText(command.payload, "order_id");
    if (!orderId) co_return false;
    // Already on the board, so there is nothing to recall; a second delivery of the command ends
    // here.
    if (CloverPrintSyncIdentity::localOrderId(*_activeOrders, *orderId)) co_return true;
    const auto completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    const auto localId = CloverPrintSyncIdentity::localOrderId(completed, *orderId);
    // Neither active nor among the completed orders searched, so the sender is told false.
    if (!localId) co_return false;
    auto recalling = _recallOrderInternal(*localId, false, command);
    // The recall gives no result to check. Reaching the next line means it did not throw; a throw
    // is answered with false in _finishScreenWrite.
    co_await std::move(recalling);
    co_return true;
}

Task<> OrderService::_pruneForwardingTotals() {
    // The store is the truth here: the hourly cleanup also runs before the
    // board's list is loaded. Only the ids are needed, and listing them reads
    // no record (a store at the order limits takes seconds to parse); an
    // unreadable record keeps its totals, as it stays stored.
    std::set<std::string> kept = _repository.storedOrderIds();
    // Only the pruning is guarded, and its failure is logged without reaching the caller. Listing
    // the ids stays outside: if that throws, no pruning happens, whereas going on with an empty
    // set would name no order whose totals are to be kept.
    try {
        auto pruning = _screenComm.outbox().pruneTotals(std::move(kept));
        co_await std::move(pruning);
    } catch (...) {
        logError("OrderService: Failed to prune forwarding totals: " +
                 detail::describeException(std::current_exception()));
    }
}

} // namespace kds
