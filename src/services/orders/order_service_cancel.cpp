// Cancellations: cancel tickets handed on by the intake, printed Clover void
// slips, items removed or lowered by an order update, and whole-order voids.
// Each change is computed from the board, stored in one store transaction,
// and only then installed on the board and announced, so a failed write
// leaves the board as it was and a re-send is applied once.
#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "services/clover/clover_print_sync_identity.h"
#include "services/orders/clover_void_reconciliation.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_order_reader.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

// The settings-box record of the void slips already applied: a JSON array of
// the SHA-256 digests (lower-case hexadecimal) of their printed texts, oldest
// first, at most kAppliedSlipLimit long.
constexpr const char* kAppliedVoidSlipsKey = "applied_void_slips";
// A digest is 64 characters, so a full record is 500 quoted strings with their commas and
// brackets, 33,501 bytes of compact JSON. The bound keeps both the rewrite and the linear search
// done for a printed slip small.
constexpr std::size_t kAppliedSlipLimit = 500;

// Order is taken by value so that the coroutine frame owns it: the detached write may still run
// after the caller's ticket is gone. The repository is held by reference and has to outlive the
// write.
Task<> saveCopy(OrderRepository& repository, Order order) { co_await repository.saveOrder(order); }

std::vector<OrderItem> withoutReceivedAt(const std::vector<OrderItem>& lines) {
    std::vector<OrderItem> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(line.copyWith([](OrderItem::Fields& f) { f.receivedAt.reset(); }));
    return out;
}

// Compares two cancel tickets as if they had arrived at the same moment: createdAt is levelled and
// the lines' receivedAt cleared on copies, then Order's own equality decides. Lines are compared
// position by position, so the same lines in another order count as a change.
bool sameCancelTicketContent(const Order& existing, const Order& incoming) {
    const Order a = existing.copyWith([&](Order::Fields& f) {
        f.createdAt = incoming.createdAt();
        f.items = withoutReceivedAt(f.items);
    });
    const Order b = incoming.copyWith([&](Order::Fields& f) { f.items = withoutReceivedAt(f.items); });
    return a == b;
}

// Returns the incoming lines in their own order, with receivedAt taken from the first existing
// line of the same identity. A line without a match keeps its own time, and an existing line
// missing from the incoming list is dropped. Two incoming lines that match one existing line both
// get its time.
std::vector<OrderItem> preserveCancelTicketItemTiming(const std::vector<OrderItem>& existing,
                                                      const std::vector<OrderItem>& incoming) {
    std::vector<OrderItem> out;
    out.reserve(incoming.size());
    for (const OrderItem& in : incoming) {
        const auto found = std::find_if(existing.begin(), existing.end(),
                                        [&](const OrderItem& e) { return OrderService::_sameItemIdentity(e, in); });
        out.push_back(found == existing.end() ? in : in.copyWith([&](OrderItem::Fields& f) {
            f.receivedAt = found->receivedAt();
        }));
    }
    return out;
}

// Gives the stored digests, oldest first. A missing record, one that is not an array or one that
// fails to parse gives an empty list, and entries that are not strings are skipped. The next
// printed slip applied rewrites the record from this list, so what is skipped here is gone from
// then on.
std::vector<std::string> appliedSlips(const OrderRepository& repository) {
    std::vector<std::string> out;
    const auto text = repository.getEngineRecord(kAppliedVoidSlipsKey);
    if (!text) return out;
    try {
        const Json list = parseBoundedJsonOrThrow<Json>(*text);
        if (!list.is_array()) return out;
        for (const auto& entry : list) {
            if (entry.is_string()) out.push_back(entry.get<std::string>());
        }
    } catch (const std::exception& error) {
        // An unreadable record only loses the memory of old slips.
        logError(std::string("OrderService: ignoring unreadable applied void slips: ") + error.what());
    }
    return out;
}

} // namespace

// Returns copies, so callers can keep using them after a co_await during which the board's vector
// may have changed. Cancel tickets of the POS order are included; a caller that wants live orders
// filters on cancelState itself.
std::vector<Order> OrderService::_ordersForPosId(const std::string& posOrderId) const {
    std::vector<Order> out;
    for (const Order& order : *_activeOrders) {
        if (OrderCancelReconciliationService::matchesPosOrderId(order, posOrderId)) out.push_back(order);
    }
    return out;
}

// Runs the writes of one change. With a caller's transaction they merely join it, and a normal
// return means written, not yet committed: the commit is the caller's. Without one,
// commitLocalChange is given the step to run in a transaction of its own.
Task<> OrderService::_commitPersist(ScreenCommunicationService::PersistStep persist, StoreTransaction* tx) {
    if (tx) {
        // The steps passed in are coroutine lambdas, whose captures live in the closure and not in
        // the coroutine frame. The parameter keeps that closure alive until the await is over.
        auto persisting = persist(*tx);
        co_await std::move(persisting);
        co_return;
    }
    auto committing = _screenComm.commitLocalChange({}, std::move(persist));
    co_await std::move(committing);
}

Task<> OrderService::_cleanupAfterStoredChange(std::set<std::string> protectedOrderIds, StoreTransaction* tx) {
    // The change is stored and announced: a failed trim must not make the
    // sender believe it was lost and send it again.
    try {
        // The ids passed along name the ticket just stored, so that making room on a full board
        // does not pick the newcomer itself.
        auto trimming = _cleanupStaleActiveOrders(std::move(protectedOrderIds), false, tx);
        co_await std::move(trimming);
    } catch (...) {
        logError("OrderService: capacity cleanup failed: " + detail::describeException(std::current_exception()));
    }
}

// --- cancel tickets -------------------------------------------------------------

Task<> OrderService::_handleIncomingCancelTicket(Order ticket, bool durable, StoreTransaction* tx) {
    // Slips from the Clover printer leave here, before the lookup by id, because they are
    // recognised by their printed text. The durable flag is not passed on: that path awaits its
    // write in either case.
    if (ticket.orderSource() == std::string(kCloverPrinterSource)) {
        co_await _receiveCloverVoidSlip(std::move(ticket), tx);
        co_return;
    }
    const auto& list = *_activeOrders;
    // The id alone is not enough: an order in another cancel state may carry the same id, and it
    // must not be taken for the earlier copy of this ticket.
    const auto found = std::find_if(list.begin(), list.end(), [&](const Order& o) {
        return o.id() == ticket.id() && o.cancelState() == ticket.cancelState();
    });
    if (found == list.end()) {
        // Captures the ticket by value because it may run from the after-commit queue, when this
        // coroutine's frame no longer exists. The transaction for the trim is a parameter, since
        // it differs between running now and running later.
        auto announce = [this, ticket](StoreTransaction* trimTx) -> Task<> {
            _emitOrders();
            _orderAddedStream.add(ticket);
            _emitSummaryDelta(SummaryFlashKind::decrease, ticket.items());
            startDetached(_runtimeEffectsService.playCancelAlert(), "OrderService: cancel alert");
            _updatePosStats();
            std::set<std::string> protectedIds{ticket.id()};
            co_await _cleanupAfterStoredChange(std::move(protectedIds), trimTx);
        };
        if (durable) {
            co_await _repository.saveOrder(ticket, tx);
            // Both conditions are needed to defer the card. Otherwise it goes on the board right
            // after the write, where later steps of the same message can find it. The queued step
            // passes null to announce because the message's transaction has ended by then.
            if (tx && _afterCommit && _boardAfterCommit) {
                // Written with a message's transaction: shown and sounded once committed.
                _afterCommit->push_back([this, ticket, announce]() -> Task<> {
                    _activeOrders->push_back(ticket);
                    co_await announce(nullptr);
                });
                co_return;
            }
            _activeOrders->push_back(ticket);
        } else {
            // A ticket that is not durable is shown first and saved in the background, so a slow
            // or failed write does not hold back the card or its alert.
            _activeOrders->push_back(ticket);
            startDetached(saveCopy(_repository, ticket), "OrderService: save cancel ticket");
        }
        co_await announce(tx);
        co_return;
    }
    if (sameCancelTicketContent(*found, ticket)) co_return;
    // The id is copied because found points into the board's vector, which may be reallocated or
    // changed while the save below is awaited. For the same reason replace searches the board
    // again instead of using the iterator.
    const std::string existingId = found->id();
    // The re-sent ticket wins in everything but its times: a ticket created at 12:00 and sent
    // again at 12:05 with one more line stays at 12:00, its known lines keep their receivedAt, and
    // the new line brings its own.
    const Order replaced = ticket.copyWith([&](Order::Fields& f) {
        f.createdAt = found->createdAt();
        f.items = preserveCancelTicketItemTiming(found->items(), ticket.items());
    });
    auto replace = [this, &replaced, &existingId] {
        for (Order& order : *_activeOrders) {
            if (order.id() == existingId && order.cancelState() == replaced.cancelState()) {
                order = replaced;
                return;
            }
        }
    };
    if (durable) {
        co_await _repository.saveOrder(replaced, tx);
        replace();
    } else {
        replace();
        startDetached(saveCopy(_repository, replaced), "OrderService: save cancel ticket");
    }
    _emitOrders();
    _orderUpdatedStream.add(replaced);
    _updatePosStats();
}

// --- items removed or lowered ------------------------------------------------------

Task<> OrderService::_handleItemsRemoved(std::string posOrderId, std::vector<Json> entries, StoreTransaction* tx) {
    const std::vector<Order> completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    OrderCancelReconciliationResult result =
        _cancelReconciliationService.applyRemovedItems(completed, entries, *_activeOrders, posOrderId);
    // No change ends quietly here, since a repeated removal finds its lines already gone. A
    // modification is stricter and has to prove that it was applied before.
    if (!result.changed()) co_return;
    co_await _commitCancelPass(std::move(result), tx);
}

Task<> OrderService::_handleItemsModified(std::string posOrderId, std::vector<Json> entries, StoreTransaction* tx) {
    OrderCancelReconciliationResult result =
        _cancelReconciliationService.applyModifiedItems(entries, *_activeOrders, posOrderId);
    // An update that changes nothing is accepted if the board already shows the requested
    // quantities. Otherwise it throws, so the message fails instead of passing for applied while
    // its order is unknown or differs.
    if (!result.changed()) {
        if (_itemsModifiedAlreadyApplied(*_activeOrders, posOrderId, entries)) co_return;
        throw StateError("ORDER_UPDATE items_modified did not match active order " + posOrderId);
    }
    co_await _commitCancelPass(std::move(result), tx);
}

// Tells a re-sent modification from one that found no target. With L1 on the board at 2 and no L2,
// the entries L1=2 and L2=0 give true; L1=3 or L2=1 gives false. The pointers collected here stay
// valid because nothing suspends or alters the list meanwhile.
bool OrderService::_itemsModifiedAlreadyApplied(const OrderList& list, const std::string& posOrderId,
                                                const std::vector<Json>& entries) {
    std::vector<const Order*> orders;
    for (const Order& order : list) {
        if (OrderCancelReconciliationService::matchesPosOrderId(order, posOrderId) &&
            order.cancelState() == CancelState::none) {
            orders.push_back(&order);
        }
    }
    // Without a live order there is nothing to check the entries against, so the answer is false
    // and the caller throws.
    if (orders.empty()) return false;
    for (const Json& entry : entries) {
        std::string id;
        if (const auto found = entry.find("id"); found != entry.end() && found->is_string()) id = found->get<std::string>();
        std::optional<std::int64_t> quantity;
        if (const auto found = entry.find("quantity"); found != entry.end()) quantity = _readLenientInteger(*found);
        // An entry without a readable id or quantity cannot be shown to be applied. One that is
        // not a JSON object ends here too, as find returns end for it.
        if (id.empty() || !quantity) return false;
        bool matched = false;
        for (const Order* order : orders) {
            for (const OrderItem& line : order->items()) {
                // An entry may name a line by its own id or by its sync id. If several lines
                // match, they must all have the requested quantity; the quantities are not added
                // up, so two lines of 1 do not satisfy a request for 2.
                if (line.id() != id && line.syncLineId() != id) continue;
                matched = true;
                if (line.quantity() != *quantity) return false;
            }
        }
        // A line that is absent counts as lowered to zero, so it contradicts the entry only if a
        // positive quantity was asked for.
        if (!matched && *quantity > 0) return false;
    }
    return true;
}

// Takes the result by value: the write step refers to it and to cancelTicket by reference, and
// both live in this frame until the commit has been awaited. The ticket is built completely before
// the first await, while the iterator into the board is still valid.
Task<> OrderService::_commitCancelPass(OrderCancelReconciliationResult result, StoreTransaction* tx) {
    // The voided units go to the POS order's open cancel ticket, or a new one.
    std::optional<Order> cancelTicket;
    bool newCancelTicket = false;
    if (result.referenceOrder && !result.voidedItems.empty()) {
        const std::string posOrderId = _posOrderIdOf(*result.referenceOrder);
        // A pass never changes cancel tickets: the board's list tells.
        const auto existing = std::find_if(_activeOrders->begin(), _activeOrders->end(), [&](const Order& o) {
            return OrderCancelReconciliationService::matchesPosOrderId(o, posOrderId) &&
                   o.cancelState() == CancelState::voided;
        });
        if (existing == _activeOrders->end()) {
            cancelTicket = _cleanupService.normalizeOrder(_cancelReconciliationService.buildCancelOrder(
                _clock.now(), result.voidedItems, *result.referenceOrder));
            newCancelTicket = true;
        } else {
            // Copying the open ticket keeps its id, so the save overwrites it and the kitchen sees
            // one card grow instead of a second one appearing.
            cancelTicket = _cleanupService.normalizeOrder(existing->copyWith([&](Order::Fields& f) {
                f.items = _cancelReconciliationService.mergeItems(existing->items(), result.voidedItems);
            }));
        }
    }

    // Every write of the pass in one transaction: after a failure or a crash
    // the store and the board both still hold the orders as they were.
    ScreenCommunicationService::PersistStep persist = [this, &result, &cancelTicket](StoreTransaction& tx) -> Task<> {
        for (const std::string& id : result.removedOrderIds) co_await _repository.deleteOrder(id, &tx);
        for (const Order& order : result.updatedOrders) co_await _repository.saveOrder(order, &tx);
        if (cancelTicket) co_await _repository.saveOrder(*cancelTicket, &tx);
    };
    auto committing = _commitPersist(std::move(persist), tx);
    co_await std::move(committing);

    for (const std::string& id : result.removedOrderIds) {
        std::erase_if(*_activeOrders, [&](const Order& o) { return o.id() == id; });
        _previousStates.erase(id);
        _orderRemovedStream.add(id);
    }
    for (const Order& order : result.updatedOrders) {
        // The position is looked up after the commit, as the removals above shift the indexes. An
        // order no longer on the board is not put back.
        if (const auto index = _indexOf(order.id())) (*_activeOrders)[*index] = order;
        _orderUpdatedStream.add(order);
    }
    if (cancelTicket) {
        if (newCancelTicket) {
            _activeOrders->push_back(*cancelTicket);
            _orderAddedStream.add(*cancelTicket);
        } else {
            for (Order& order : *_activeOrders) {
                if (order.id() == cancelTicket->id() && order.cancelState() == CancelState::voided) {
                    order = *cancelTicket;
                    break;
                }
            }
            _orderUpdatedStream.add(*cancelTicket);
        }
        startDetached(_runtimeEffectsService.playCancelAlert(), "OrderService: cancel alert");
        // The decrease covers the units voided in this pass, not the whole ticket: if the ticket
        // held 2 units and this pass voids 1 more, 1 is sent, because the first 2 were announced
        // earlier.
        _emitSummaryDelta(SummaryFlashKind::decrease, result.voidedItems);
    }
    _emitOrders();
    _updatePosStats();
}

// --- whole-order void -----------------------------------------------------------

Task<> OrderService::handleOrderVoid(std::string posOrderId, std::optional<std::string> messageId) {
    // The job and the work inside it carry their own copies of the id. The inner lambda is no
    // coroutine: it returns the task of _applyOrderVoid, which takes the id by value and so keeps
    // it in its own frame.
    auto job = [this, posOrderId = std::move(posOrderId), messageId] {
        PosMessageWork work = [this, posOrderId](StoreTransaction* tx) { return _applyOrderVoid(posOrderId, tx); };
        return _inPosMessage(messageId, std::move(work));
    };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
}

// Voids the live orders of the POS order or, if there are none, its completed ones. A repeated
// void normally finds just the cancel ticket on the board and no completed order, and returns
// before touching that ticket.
Task<> OrderService::_applyOrderVoid(std::string posOrderId, StoreTransaction* tx) {
    const std::vector<Order> onBoard = _ordersForPosId(posOrderId);
    std::vector<Order> voided;
    for (const Order& order : onBoard) {
        if (order.cancelState() == CancelState::none) voided.push_back(order);
    }
    const bool fromCompleted = voided.empty();
    if (fromCompleted) {
        for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) {
            if (OrderCancelReconciliationService::matchesPosOrderId(order, posOrderId)) voided.push_back(order);
        }
        if (voided.empty()) co_return;
    }

    // One time is read for the whole void, so the tickets of several orders, such as a plain one
    // and its add-on, agree on it.
    const KdsDateTime now = _clock.now();
    std::vector<Order> tickets;
    for (const Order& order : voided) {
        std::vector<OrderItem> lines = _cancelReconciliationService.mergedVoidedItemsFromOrders({order});
        // An order without lines to void gets no ticket but is still removed below.
        if (lines.empty()) continue;
        tickets.push_back(
            _cleanupService.normalizeOrder(_cancelReconciliationService.buildCancelOrder(now, std::move(lines), order)));
    }

    // One transaction: a voided completed order is either still completed or
    // gone after a crash, never back on the board; the same for the board's
    // orders and the cancel tickets that replace them.
    ScreenCommunicationService::PersistStep persist = [this, &voided, &onBoard, &tickets,
                                                       fromCompleted](StoreTransaction& tx) -> Task<> {
        if (fromCompleted) {
            for (const Order& order : voided) {
                // A completed order is first recalled and then deleted under the id that recall
                // returned. Both steps need the same transaction: a recall committed alone would
                // leave the order active again.
                auto recalling = _repository.recallOrder(order.id(), &tx);
                const Order recalled = co_await std::move(recalling);
                co_await _repository.deleteOrder(recalled.id(), &tx);
            }
        }
        // This list also holds earlier cancel tickets of the POS order, which go together with the
        // live orders. Deleting comes before saving, so a new ticket that shares an id with a
        // deleted order survives.
        for (const Order& order : onBoard) co_await _repository.deleteOrder(order.id(), &tx);
        for (const Order& ticket : tickets) co_await _repository.saveOrder(ticket, &tx);
    };
    auto committing = _commitPersist(std::move(persist), tx);
    co_await std::move(committing);

    for (const Order& order : onBoard) {
        // The index is looked up anew for each order because an erase shifts those behind it:
        // after index 0 is erased, the order at 2 sits at 1.
        if (const auto index = _indexOf(order.id())) {
            _activeOrders->erase(_activeOrders->begin() + static_cast<std::ptrdiff_t>(*index));
            _previousStates.erase(order.id());
            _orderRemovedStream.add(order.id());
        }
    }
    for (const Order& ticket : tickets) {
        _activeOrders->push_back(ticket);
        _orderAddedStream.add(ticket);
    }
    // If no ticket was built, the orders leave the board without an alert or a decrease in the
    // summary.
    if (!tickets.empty()) {
        startDetached(_runtimeEffectsService.playCancelAlert(), "OrderService: cancel alert");
        _emitSummaryDelta(SummaryFlashKind::decrease, _summaryEventService.summaryItemsFromOrders(voided));
    }
    _emitOrders();
    _updatePosStats();
}

// --- printed Clover void slips ----------------------------------------------------

Task<> OrderService::_receiveCloverVoidSlip(Order slip, StoreTransaction* tx) {
    const std::vector<Order> completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    // A print job that reaches the station twice counts once: its slip is
    // still on the board or among the completed orders, or, once its card was
    // closed, its mark is stored.
    std::vector<std::string> applied = appliedSlips(_repository);
    std::optional<std::string> digest;
    // Without printed text there is nothing to recognise a repeat by: the checks are skipped,
    // digest stays empty and no mark is written.
    if (slip.printedText()) {
        // The cancel state is tested so that a live order with the same printed text does not make
        // the slip look applied.
        const auto sameSlip = [&](const Order& o) {
            return o.cancelState() != CancelState::none && o.printedText() == slip.printedText();
        };
        if (std::any_of(_activeOrders->begin(), _activeOrders->end(), sameSlip) ||
            std::any_of(completed.begin(), completed.end(), sameSlip)) {
            co_return;
        }
        digest = CloverPrintSyncIdentity::sha256Hex(*slip.printedText());
        if (std::find(applied.begin(), applied.end(), *digest) != applied.end()) co_return;
        applied.push_back(*digest);
        // Drops the oldest marks from the front: 500 stored plus this one make 501, so one goes.
        // The new digest is at the end and is kept.
        if (applied.size() > kAppliedSlipLimit) {
            applied.erase(applied.begin(), applied.end() - static_cast<std::ptrdiff_t>(kAppliedSlipLimit));
        }
    }

    // The slip is stored and shown whatever this finds, so a slip that matches no order still
    // reaches the kitchen as a card.
    const CloverVoidResult result = reconcileCloverVoid(*_activeOrders, completed, slip);
    const std::string appliedRecord = Json(applied).dump();
    ScreenCommunicationService::PersistStep persist = [this, &result, &slip, &digest,
                                                       &appliedRecord](StoreTransaction& tx) -> Task<> {
        for (const Order& order : result.updatedActiveOrders) co_await _repository.saveOrder(order, &tx);
        for (const std::string& id : result.removedOrderIds) co_await _repository.deleteOrder(id, &tx);
        for (const Order& order : result.updatedCompletedOrders) co_await _repository.completeOrder(order, &tx);
        co_await _repository.saveOrder(slip, &tx);
        // The mark shares the transaction with the slip and the changed orders. Stored apart, a
        // crash in between could leave a mark for a slip that was not applied, or an applied slip
        // without its mark.
        if (digest) co_await _repository.saveEngineRecord(kAppliedVoidSlipsKey, appliedRecord, &tx);
    };
    auto committing = _commitPersist(std::move(persist), tx);
    co_await std::move(committing);

    for (const Order& order : result.updatedActiveOrders) {
        if (const auto index = _indexOf(order.id())) {
            (*_activeOrders)[*index] = order;
            _orderUpdatedStream.add(order);
        }
    }
    for (const std::string& id : result.removedOrderIds) {
        std::erase_if(*_activeOrders, [&](const Order& o) { return o.id() == id; });
        _previousStates.erase(id);
        _orderRemovedStream.add(id);
    }
    _activeOrders->push_back(slip);
    _emitOrders();
    _orderAddedStream.add(slip);
    // The decrease is taken from the slip's own lines, not from the orders that were changed, so
    // it is also sent when nothing matched.
    _emitSummaryDelta(SummaryFlashKind::decrease, slip.items());
    startDetached(_runtimeEffectsService.playCancelAlert(), "OrderService: cancel alert");
    _updatePosStats();
    std::set<std::string> protectedIds{slip.id()};
    co_await _cleanupAfterStoredChange(std::move(protectedIds), tx);
}

} // namespace kds
