// Order updates from the point of sale: rush, header data, items added after
// the fact (add-on tickets, or merged into the base order), item notes and
// content. One update is one action turn: it is read and checked whole first,
// then its steps run in a fixed order and each is stored before it is
// announced (with a message id, all of them in one store transaction).
#include <algorithm>
#include <unordered_set>

#include "core/errors.h"
#include "core/log.h"
#include "data/models/order_limits.h"
#include "services/orders/order_mutation_service.h"
#include "services/orders/order_service.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

// Re-sent add-ons without a sequence within this time are the same add-on.
constexpr std::int64_t kAddOnSignatureWindowMicros = 5'000'000;

// Staging, planning and the stored steps use this one test, which is also the rule of the cancel
// reconciliation, so they pick the same tickets for a point-of-sale order: the base and its
// add-ons alike.
bool belongsTo(const Order& order, const std::string& posOrderId) {
    return OrderCancelReconciliationService::matchesPosOrderId(order, posOrderId);
}

// The ids of the orders of a POS order, in list order.
std::vector<std::string> idsOf(const std::vector<Order>& list, const std::string& posOrderId) {
    // Ids are collected instead of positions or references because the callers suspend on a store
    // write between two orders, and the list may have changed by the time the next one is looked
    // up.
    std::vector<std::string> ids;
    for (const Order& order : list) {
        if (belongsTo(order, posOrderId)) ids.push_back(order.id());
    }
    return ids;
}

} // namespace

Task<> OrderService::handleOrderUpdate(Json payload, std::optional<std::string> messageId) {
    auto job = [this, payload = std::move(payload), messageId] {
        // The work takes its own copy of the payload, and _applyOrderUpdate takes it by value
        // again, so the coroutine frame owns what it reads after a suspension, whatever becomes of
        // these lambdas.
        PosMessageWork work = [this, payload](StoreTransaction* tx) { return _applyOrderUpdate(payload, tx); };
        return _inPosMessage(messageId, std::move(work));
    };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
}

Task<> OrderService::_applyOrderUpdate(Json payload, StoreTransaction* tx) {
    // The plan lives in this coroutine's frame; plan and posOrderId below refer into it and stay
    // valid across the awaits. A payload that gives no plan ends the update without a write or an
    // error.
    const std::optional<OrderUpdateDispatchPlan> parsed = _updateDispatchService.parse(payload);
    if (!parsed) co_return;
    const OrderUpdateDispatchPlan& plan = *parsed;
    const std::string& posOrderId = plan.orderId;
    // Everything that could fail a step is found here, before the first one
    // is stored: a refused update leaves the store and the board as they were.
    _checkOrderUpdate(plan, payload);

    // The flag has three states: absent leaves the tickets alone, true sets rush, and false clears
    // it.
    if (plan.isRush) co_await _applyRushUpdate(posOrderId, *plan.isRush, tx);
    // With items added, the ticket note belongs to the add-on ticket alone.
    Json metadata = plan.itemsAdded.empty() ? plan.orderMetadata : _metadataWithoutTicketNotes(plan.orderMetadata);
    // Taking out the ticket note can leave nothing, so an update holding just new items and a note
    // skips this step. The add-on step below still gets the full header data, note included.
    if (!metadata.empty()) co_await _applyMetadataUpdate(posOrderId, std::move(metadata), tx);
    if (!plan.itemsAdded.empty()) {
        co_await _handleItemsAdded(posOrderId, plan.itemsAdded, payload, plan.addOnSequence, plan.orderMetadata, tx);
    }
    // Notes come after the added items, so they can also reach lines this update has just brought
    // in. _checkOrderUpdate replays the steps in this same sequence; change the order in both
    // places or the check judges a state that never comes about.
    if (!plan.itemsNoteUpdated.empty()) {
        co_await _handleItemsNoteUpdated(posOrderId, plan.itemsNoteUpdated, false, tx);
    }
    if (!plan.itemsRemoved.empty()) co_await _handleItemsRemoved(posOrderId, plan.itemsRemoved, tx);
    if (!plan.itemsModified.empty()) co_await _handleItemsModified(posOrderId, plan.itemsModified, tx);
    if (!plan.contentReplacements.empty()) {
        co_await _handleItemsNoteUpdated(posOrderId, plan.contentReplacements, true, tx);
    }
}

// A dry run on a copy of the board: each stage works on the result of the one before, as the real
// steps will. It reports a refusal by throwing and changes no member. Rush is the one step not
// replayed here.
void OrderService::_checkOrderUpdate(const OrderUpdateDispatchPlan& plan, const Json& payload) const {
    const std::string& posOrderId = plan.orderId;
    OrderList staged = *_activeOrders;
    // Run after the metadata, add and item update stages and not just on the final state, because
    // each step is stored on its own. An update whose added lines exceed a limit is refused even
    // if its removals would bring the order back under it.
    const auto refuseBeyondLimits = [](const Order& order) {
        if (const auto problem = orderLimitProblem(order)) {
            throw FormatError("Order update for " + order.id() + " refused: " + *problem);
        }
    };
    // Replaces the order with the same id or appends it, so that later stages see a new add-on
    // ticket as if it were already on the board.
    const auto put = [&staged](const Order& order) {
        for (Order& slot : staged) {
            if (slot.id() == order.id()) {
                slot = order;
                return;
            }
        }
        staged.push_back(order);
    };

    // Must drop the ticket note under the same condition as _applyOrderUpdate, or the limits would
    // be tested on a header that is not the one stored.
    Json metadata = plan.itemsAdded.empty() ? plan.orderMetadata : _metadataWithoutTicketNotes(plan.orderMetadata);
    if (!metadata.empty()) {
        for (Order& order : staged) {
            if (!belongsTo(order, posOrderId)) continue;
            order = _orderWithMetadata(order, metadata);
            refuseBeyondLimits(order);
        }
    }

    if (!plan.itemsAdded.empty()) {
        // No plan means the add-on was already received. That is not an error: nothing is staged
        // for it, and the rest of the update is still checked.
        if (const auto plannedAdd =
                _planItemsAdded(staged, posOrderId, plan.itemsAdded, payload, plan.addOnSequence, plan.orderMetadata)) {
            // The result carries either an add-on ticket or a merged base order; the other branch
            // reads mergedOrder without testing it and relies on this.
            if (plannedAdd->result.addOnOrder) {
                // Stored under an id made from the point-of-sale order id.
                if (const auto problem = orderIdProblem(posOrderId)) {
                    throw FormatError("Order update refused: " + *problem);
                }
                // What the intake makes of it: normalised (a quantity it
                // cannot hold fails here), merged into a re-sent add-on.
                const Order addOn = _cleanupService.normalizeOrder(*plannedAdd->result.addOnOrder,
                                                                   plannedAdd->result.addOnOrder->createdAt());
                // A numbered add-on sent again while its ticket is still active gets this far,
                // since _planItemsAdded drops numbered ones only once completed. Its lines are
                // then joined to the existing ticket, and the limits apply to the joined result.
                const auto same = std::find_if(staged.begin(), staged.end(),
                                               [&](const Order& o) { return o.id() == addOn.id() && o.isAddOn(); });
                const Order grown = same == staged.end()
                                        ? addOn
                                        : _mergedAddOnOrder(*same, addOn, _mergeIncomingItems(same->items(), addOn.items()));
                refuseBeyondLimits(grown);
                put(grown);
            } else {
                const Order merged = _cleanupService.normalizeOrder(*plannedAdd->result.mergedOrder);
                refuseBeyondLimits(merged);
                put(merged);
            }
        }
    }

    // Runs the same _withItemUpdates as the real step, but passes no list for the matched ids
    // because nothing is announced here. Orders without a matching line stay as they are, and an
    // update that matches nowhere is not refused.
    const auto stageItemUpdates = [&](const std::vector<OrderItem>& items, bool replaceContent) {
        for (Order& order : staged) {
            if (!belongsTo(order, posOrderId)) continue;
            if (auto updated = _withItemUpdates(order, items, replaceContent, nullptr)) {
                refuseBeyondLimits(*updated);
                order = std::move(*updated);
            }
        }
    };
    if (!plan.itemsNoteUpdated.empty()) stageItemUpdates(plan.itemsNoteUpdated, false);

    // The cancel rules read every entry before they compute (a wrong form
    // throws), and a re-count that matches nothing fails as its step would.
    if (!plan.itemsRemoved.empty()) {
        const std::vector<Order> completed = _repository.getCompletedOrders(kCompletedLookupLimit);
        const OrderCancelReconciliationResult removed =
            _cancelReconciliationService.applyRemovedItems(completed, plan.itemsRemoved, staged, posOrderId);
        // Removals that change nothing are accepted, unlike the re-counts below. The staged list
        // is replaced as a whole, so the re-counts are judged on what the removals left.
        if (removed.changed()) staged = removed.ordersAfter(staged);
    }
    if (!plan.itemsModified.empty()) {
        const OrderCancelReconciliationResult modified =
            _cancelReconciliationService.applyModifiedItems(plan.itemsModified, staged, posOrderId);
        // Three outcomes: a change is staged, a re-count whose result is already on the tickets
        // passes as a repeat, and one that fits neither is refused before anything is stored.
        if (modified.changed()) {
            staged = modified.ordersAfter(staged);
        } else if (!_itemsModifiedAlreadyApplied(staged, posOrderId, plan.itemsModified)) {
            throw StateError("ORDER_UPDATE items_modified did not match active order " + posOrderId);
        }
    }
    if (!plan.contentReplacements.empty()) stageItemUpdates(plan.contentReplacements, true);
}

Task<> OrderService::_applyRushUpdate(std::string posOrderId, bool isRush, StoreTransaction* tx) {
    bool matched = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        // Looked up afresh for each id, as an earlier save in this loop may have let the list
        // change.
        const auto index = _indexOf(id);
        if (!index) continue;
        const Order updated = (*_activeOrders)[*index].copyWith([&](Order::Fields& f) { f.isRush = isRush; });
        co_await _repository.saveOrder(updated, tx);
        // The position from before the save may be stale, so the order is found again by id before
        // its slot is overwritten.
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = updated;
        _orderUpdatedStream.add(updated);
        matched = true;
    }
    // With no active ticket for the order there is no alert and no new board state.
    if (!matched) co_return;
    // Detached, so the action turn does not wait for the sound. It starts once per update: a base
    // order with two add-ons means three saves but one alert. Clearing rush is silent.
    if (isRush) startDetached(_runtimeEffectsService.playRushAlert(), "OrderService: rush alert");
    _emitOrders();
}

Task<> OrderService::_applyMetadataUpdate(std::string posOrderId, Json metadata, StoreTransaction* tx) {
    bool changed = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        const auto index = _indexOf(id);
        if (!index) continue;
        // A reference into the live list, good only until the save below suspends; after that,
        // only the copy in updated may be used.
        const Order& current = (*_activeOrders)[*index];
        const Order updated = _orderWithMetadata(current, metadata);
        // A header sent again with the same values costs no write and no event; if no order
        // differs, the board is not emitted either.
        if (updated == current) continue;
        co_await _repository.saveOrder(updated, tx);
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = updated;
        _orderUpdatedStream.add(updated);
        changed = true;
    }
    if (!changed) co_return;
    _emitOrders();
    _updatePosStats();
}

// Works out what added items turn into without recording anything. It is called twice per update,
// first on the staged list and then on the board, so remembering the signature is left to
// _handleItemsAdded; done here, the check would make the real step look like a repeat.
std::optional<OrderService::ItemsAddedPlan> OrderService::_planItemsAdded(const OrderList& list,
                                                                          const std::string& posOrderId,
                                                                          const std::vector<OrderItem>& items,
                                                                          const Json& payload,
                                                                          std::optional<std::int64_t> sequence,
                                                                          const Json& metadata) const {
    // Items never merge into a cancel ticket: it lists what is no longer wanted.
    const auto baseIt = std::find_if(list.begin(), list.end(), [&](const Order& o) {
        return belongsTo(o, posOrderId) && !o.isAddOn() && o.cancelState() == CancelState::none;
    });
    // The lookup is bounded: a base order further back than kCompletedLookupLimit is not found,
    // and the add-on is then built without one.
    const std::vector<Order> completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    std::optional<Order> base;
    if (baseIt != list.end()) {
        base = *baseIt;
    } else {
        for (const Order& order : completed) {
            if (belongsTo(order, posOrderId) && !order.isAddOn() && order.cancelState() == CancelState::none) {
                base = order;
                break;
            }
        }
    }
    // Merging needs a base that is still active. A completed base still supplies details such as
    // the table, but the items get a ticket of their own even with the setting on.
    const bool merge = _settings && _settings->mergeAddOnsIntoExisting() && baseIt != list.end();

    // Only a completed add-on with this number ends the plan. One still active goes on and is
    // merged with its ticket at intake.
    if (sequence) {
        const bool alreadyCompleted = std::any_of(completed.begin(), completed.end(), [&](const Order& o) {
            return o.isAddOn() && o.addOnSequence() == sequence && belongsTo(o, posOrderId);
        });
        if (alreadyCompleted) return std::nullopt;
    }

    // Two readings with separate uses: now goes into the order, while steadyNow only measures the
    // time since the last signature.
    const KdsDateTime now = _clock.now();
    const std::chrono::microseconds steadyNow = _clock.steadyNow();
    std::string signature = _buildAddOnSignature(items);
    // The window catches re-sends of an add-on the point of sale did not
    // number; numbered add-ons are told apart by their sequence instead.
    if (!merge && !sequence) {
        const auto recorded = _addOnSignatures.find(posOrderId);
        // Only the latest signature per order is kept. The same items again after 3 seconds are
        // dropped, as they are at exactly 5,000,000 microseconds; after 6 seconds they count as a
        // new add-on.
        if (recorded != _addOnSignatures.end() && recorded->second.signature == signature &&
            (steadyNow - recorded->second.steadyAt).count() <= kAddOnSignatureWindowMicros) {
            return std::nullopt;
        }
    }

    std::int64_t addOnSequence = 1;
    if (sequence) {
        addOnSequence = *sequence;
    } else {
        // Orders without a sequence count as 0. With a base and add-ons 1 and 3 in the list the
        // next number is 4; with no add-on it is 1.
        std::int64_t highest = 0;
        for (const Order& order : list) {
            if (belongsTo(order, posOrderId)) highest = std::max(highest, order.addOnSequence().value_or(0));
        }
        addOnSequence = highest + 1;
    }

    const std::string orderNumber = _orderNumberForAddOn(base, metadata, payload, posOrderId);
    // The table comes from the first source that has one: table_number, then tableNumber, then the
    // base order.
    std::optional<std::string> table = _metadataText(metadata, "table_number");
    if (!table) table = _metadataText(metadata, "tableNumber");
    if (!table && base) table = base->tableNumber();
    // Kept apart from the text, because whether a note key was sent and whether it yields a note
    // are two separate questions for applyItemsAdded.
    const bool hasNoteKey = _metadataHasNotes(metadata);
    std::optional<std::string> note = _metadataText(metadata, "notes");
    if (!note) note = _metadataText(metadata, "ticket_note");

    const OrderMutationService mutation;
    return ItemsAddedPlan{mutation.applyItemsAdded(addOnSequence, base, hasNoteKey, items, merge, note, orderNumber,
                                                   posOrderId, table, now),
                          std::move(signature), now, steadyNow};
}

Task<> OrderService::_handleItemsAdded(std::string posOrderId, std::vector<OrderItem> items, Json payload,
                                       std::optional<std::int64_t> sequence, Json metadata, StoreTransaction* tx) {
    // Planned again on the live board instead of reusing the plan from the check, because the rush
    // and metadata steps may have changed the base order since.
    const std::optional<ItemsAddedPlan> plannedAdd =
        _planItemsAdded(*_activeOrders, posOrderId, items, payload, sequence, metadata);
    if (!plannedAdd) co_return;
    const ApplyItemsAddedResult& result = plannedAdd->result;
    if (result.addOnOrder) {
        // Stored before it shows, and the signature only once it is stored: a
        // failed intake leaves nothing that would make the re-send look done.
        co_await _handleNewOrder(*result.addOnOrder, true, false, tx);
        // Both times are those of the plan, taken before the save, so a slow write does not
        // lengthen the window.
        _rememberAddOnSignature(posOrderId, AddOnSignature{plannedAdd->signature, plannedAdd->now, plannedAdd->steadyNow});
        co_return;
    }

    const Order merged = _cleanupService.normalizeOrder(*result.mergedOrder);
    co_await _repository.saveOrder(merged, tx);
    if (const auto index = _indexOf(merged.id())) (*_activeOrders)[*index] = merged;
    _emitOrders();
    _orderUpdatedStream.add(merged);
    // The delta covers the added items alone: two lines merged into an order of five flash as two.
    _emitSummaryDelta(SummaryFlashKind::increase, items);
}

void OrderService::_rememberAddOnSignature(const std::string& posOrderId, AddOnSignature signature) {
    // Read before the signature is moved away, as the pruning below still needs it.
    const std::chrono::microseconds steadyNow = signature.steadyAt;
    _setAddOnSignature(posOrderId, std::move(signature));
    if (_addOnSignatures.size() >= _addOnSignaturesPruneAt) _pruneAddOnSignatures(steadyNow);
    // A call adds at most one entry, so dropping the one with the oldest steady time brings the
    // map back to its bound.
    if (_addOnSignatures.size() > kMaxAddOnSignatures) {
        const auto oldest = std::min_element(
            _addOnSignatures.begin(), _addOnSignatures.end(), [](const auto& a, const auto& b) {
                return a.second.steadyAt < b.second.steadyAt;
            });
        // A copy, since the call below erases the very entry this key is stored in.
        const std::string key = oldest->first;
        _setAddOnSignature(key, std::nullopt);
    }
}

void OrderService::_pruneAddOnSignatures(std::chrono::microseconds steadyNow) {
    std::vector<Order> completed;
    try {
        // Read before anything is erased. If it fails, the map and the prune threshold stay as
        // they are, and the next remembered signature tries again.
        completed = _repository.getCompletedOrders(kCompletedLookupLimit);
    } catch (const std::exception&) {
        // The add-on is stored already; the bound alone holds the map this time.
        return;
    }
    // Only entries that can no longer answer: past the window and of a POS
    // order with nothing left to add to.
    std::unordered_set<std::string> present;
    for (const Order& order : *_activeOrders) present.insert(_posOrderIdOf(order));
    for (const Order& order : completed) present.insert(_posOrderIdOf(order));
    // Collected first and erased afterwards: erasing inside the loop would invalidate the iterator
    // it is standing on.
    std::vector<std::string> gone;
    for (const auto& [key, entry] : _addOnSignatures) {
        if (present.count(key) == 0 && (steadyNow - entry.steadyAt).count() > kAddOnSignatureWindowMicros) {
            gone.push_back(key);
        }
    }
    for (const std::string& key : gone) _setAddOnSignature(key, std::nullopt);
    // Waiting for the map to double keeps the completed orders from being read on every add-on.
    // With 300 entries left the next prune comes at 600, unless the floor is higher.
    _addOnSignaturesPruneAt = std::max(kAddOnSignaturesPruneFloor, 2 * _addOnSignatures.size());
}

// Changes to the signature map go through here so that an open undo list misses none of them. An
// empty signature means erase.
void OrderService::_setAddOnSignature(const std::string& posOrderId, std::optional<AddOnSignature> signature) {
    const auto found = _addOnSignatures.find(posOrderId);
    if (_addOnSignatureUndo) {
        // Saved before the change; an empty value records that the key was absent. A key changed
        // twice is listed twice, and its first entry holds the original state, so undoing has to
        // run from back to front.
        std::optional<AddOnSignature> was;
        if (found != _addOnSignatures.end()) was = found->second;
        _addOnSignatureUndo->emplace_back(posOrderId, std::move(was));
    }
    if (!signature) {
        if (found != _addOnSignatures.end()) _addOnSignatures.erase(found);
    } else if (found != _addOnSignatures.end()) {
        found->second = std::move(*signature);
    } else {
        _addOnSignatures.emplace(posOrderId, std::move(*signature));
    }
}

// Shared by the check and the real step so both reach the same result. Returns nothing for a
// cancel ticket or when no line id matches; a match counts as an update even if the values were
// already the same.
std::optional<Order> OrderService::_withItemUpdates(const Order& order, const std::vector<OrderItem>& items,
                                                    bool replaceContent, std::vector<std::string>* matchedIds) {
    // A cancel card says what the kitchen was told to stop making; later
    // notes and contents belong to the lines still wanted.
    if (order.cancelState() != CancelState::none) return std::nullopt;
    std::vector<OrderItem> lines = order.items();
    std::vector<std::string> matched;
    for (OrderItem& line : lines) {
        // Lines are matched by id. If the update names an id twice the first entry wins, and
        // several lines with that id all receive it.
        const auto update =
            std::find_if(items.begin(), items.end(), [&](const OrderItem& u) { return u.id() == line.id(); });
        if (update == items.end()) continue;
        line = line.copyWith([&](OrderItem::Fields& f) {
            // The note is overwritten, not appended, so an update without one clears what the line
            // had.
            f.notes = update->notes();
            // Takeout can be switched on here but not off: a takeout line stays takeout when the
            // update does not say so.
            f.isTakeout = f.isTakeout || update->isTakeout();
            // Content replacement also swaps names and modifiers. Quantity is not touched in
            // either mode; the line keeps its own.
            if (replaceContent) {
                f.name = update->name();
                f.nameSecondary = update->nameSecondary();
                f.modifiers = update->modifiers();
            }
        });
        // Lines sharing an id are reported once.
        if (std::find(matched.begin(), matched.end(), line.id()) == matched.end()) matched.push_back(line.id());
    }
    if (matched.empty()) return std::nullopt;
    if (matchedIds) *matchedIds = std::move(matched);
    return order.copyWith([&](Order::Fields& f) { f.items = std::move(lines); });
}

// Serves both the note step and the content step; replaceContent is the only difference. Each
// changed ticket is saved, put on the board and announced before the next one is handled.
Task<> OrderService::_handleItemsNoteUpdated(std::string posOrderId, std::vector<OrderItem> items,
                                             bool replaceContent, StoreTransaction* tx) {
    bool changed = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        const auto index = _indexOf(id);
        if (!index) continue;
        std::vector<std::string> matchedIds;
        // The ids are gathered per ticket, so the item event below names only the lines of its own
        // order.
        const std::optional<Order> updated = _withItemUpdates((*_activeOrders)[*index], items, replaceContent, &matchedIds);
        if (!updated) continue;
        co_await _repository.saveOrder(*updated, tx);
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = *updated;
        _orderUpdatedStream.add(*updated);
        _itemUpdateStream.add(KdsItemUpdateEvent{updated->id(), std::move(matchedIds)});
        changed = true;
    }
    if (!changed) co_return;
    // One alert for the whole step, however many tickets changed, and not waited for. A step that
    // matched no line has already returned without a sound.
    startDetached(_runtimeEffectsService.playNewOrderAlert(), "OrderService: update alert");
    _emitOrders();
    _updatePosStats();
}

} // namespace kds
