// Order updates from the point of sale: rush, header data, items added after
// the fact (add-on tickets, or merged into the base order), item notes and
// content. One update is one action turn; its steps run in a fixed order and
// each is stored before it is announced.
#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "services/orders/order_mutation_service.h"
#include "services/orders/order_service.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

// Re-sent add-ons without a sequence within this time are the same add-on.
constexpr std::int64_t kAddOnSignatureWindowMicros = 5'000'000;

bool belongsTo(const Order& order, const std::string& posOrderId) {
    return OrderCancelReconciliationService::matchesPosOrderId(order, posOrderId);
}

// The ids of the orders of a POS order, in list order.
std::vector<std::string> idsOf(const std::vector<Order>& list, const std::string& posOrderId) {
    std::vector<std::string> ids;
    for (const Order& order : list) {
        if (belongsTo(order, posOrderId)) ids.push_back(order.id());
    }
    return ids;
}

} // namespace

Task<> OrderService::handleOrderUpdate(Json payload) {
    auto job = [this, payload = std::move(payload)] { return _applyOrderUpdate(payload); };
    auto running = _serialized(std::move(job));
    co_await std::move(running);
}

Task<> OrderService::_applyOrderUpdate(Json payload) {
    const std::optional<OrderUpdateDispatchPlan> parsed = _updateDispatchService.parse(payload);
    if (!parsed) co_return;
    const OrderUpdateDispatchPlan& plan = *parsed;
    const std::string& posOrderId = plan.orderId;

    if (plan.isRush) co_await _applyRushUpdate(posOrderId, *plan.isRush);
    // With items added, the ticket note belongs to the add-on ticket alone.
    Json metadata = plan.itemsAdded.empty() ? plan.orderMetadata : _metadataWithoutTicketNotes(plan.orderMetadata);
    if (!metadata.empty()) co_await _applyMetadataUpdate(posOrderId, std::move(metadata));
    if (!plan.itemsAdded.empty()) {
        co_await _handleItemsAdded(posOrderId, plan.itemsAdded, payload, plan.addOnSequence, plan.orderMetadata);
    }
    if (!plan.itemsNoteUpdated.empty()) co_await _handleItemsNoteUpdated(posOrderId, plan.itemsNoteUpdated, false);
    if (!plan.itemsRemoved.empty()) co_await _handleItemsRemoved(posOrderId, plan.itemsRemoved);
    if (!plan.itemsModified.empty()) co_await _handleItemsModified(posOrderId, plan.itemsModified);
    if (!plan.contentReplacements.empty()) {
        co_await _handleItemsNoteUpdated(posOrderId, plan.contentReplacements, true);
    }
}

Task<> OrderService::_applyRushUpdate(std::string posOrderId, bool isRush) {
    bool matched = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        const auto index = _indexOf(id);
        if (!index) continue;
        const Order updated = (*_activeOrders)[*index].copyWith([&](Order::Fields& f) { f.isRush = isRush; });
        co_await _repository.saveOrder(updated);
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = updated;
        _orderUpdatedStream.add(updated);
        matched = true;
    }
    if (!matched) co_return;
    if (isRush) startDetached(_runtimeEffectsService.playRushAlert(), "OrderService: rush alert");
    _emitOrders();
}

Task<> OrderService::_applyMetadataUpdate(std::string posOrderId, Json metadata) {
    bool changed = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        const auto index = _indexOf(id);
        if (!index) continue;
        const Order& current = (*_activeOrders)[*index];
        const Order updated = _orderWithMetadata(current, metadata);
        if (updated == current) continue;
        co_await _repository.saveOrder(updated);
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = updated;
        _orderUpdatedStream.add(updated);
        changed = true;
    }
    if (!changed) co_return;
    _emitOrders();
    _updatePosStats();
}

Task<> OrderService::_handleItemsAdded(std::string posOrderId, std::vector<OrderItem> items, Json payload,
                                       std::optional<std::int64_t> sequence, Json metadata) {
    const auto& list = *_activeOrders;
    // Items never merge into a cancel ticket: it lists what is no longer wanted.
    const auto baseIt = std::find_if(list.begin(), list.end(), [&](const Order& o) {
        return belongsTo(o, posOrderId) && !o.isAddOn() && o.cancelState() == CancelState::none;
    });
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
    const bool merge = _settings && _settings->mergeAddOnsIntoExisting() && baseIt != list.end();

    if (sequence) {
        const bool alreadyCompleted = std::any_of(completed.begin(), completed.end(), [&](const Order& o) {
            return o.isAddOn() && o.addOnSequence() == sequence && belongsTo(o, posOrderId);
        });
        if (alreadyCompleted) co_return;
    }

    const KdsDateTime now = _clock.now();
    const std::string signature = _buildAddOnSignature(items);
    // The window catches re-sends of an add-on the point of sale did not
    // number; numbered add-ons are told apart by their sequence instead.
    if (!merge && !sequence) {
        const auto recorded = _addOnSignatures.find(posOrderId);
        if (recorded != _addOnSignatures.end() && recorded->second.signature == signature &&
            (now - recorded->second.recordedAt).count() <= kAddOnSignatureWindowMicros) {
            co_return;
        }
    }

    std::int64_t addOnSequence = 1;
    if (sequence) {
        addOnSequence = *sequence;
    } else {
        std::int64_t highest = 0;
        for (const Order& order : list) {
            if (belongsTo(order, posOrderId)) highest = std::max(highest, order.addOnSequence().value_or(0));
        }
        addOnSequence = highest + 1;
    }

    const std::string orderNumber = _orderNumberForAddOn(base, metadata, payload, posOrderId);
    std::optional<std::string> table = _metadataText(metadata, "table_number");
    if (!table) table = _metadataText(metadata, "tableNumber");
    if (!table && base) table = base->tableNumber();
    const bool hasNoteKey = _metadataHasNotes(metadata);
    std::optional<std::string> note = _metadataText(metadata, "notes");
    if (!note) note = _metadataText(metadata, "ticket_note");

    const OrderMutationService mutation;
    const ApplyItemsAddedResult result = mutation.applyItemsAdded(addOnSequence, base, hasNoteKey, items, merge, note,
                                                                  orderNumber, posOrderId, table, now);
    if (result.addOnOrder) {
        // Stored before it shows, and the signature only once it is stored: a
        // failed intake leaves nothing that would make the re-send look done.
        co_await _handleNewOrder(*result.addOnOrder, true, false);
        _addOnSignatures[posOrderId] = AddOnSignature{signature, now};
        co_return;
    }

    const Order merged = _cleanupService.normalizeOrder(*result.mergedOrder);
    co_await _repository.saveOrder(merged);
    if (const auto index = _indexOf(merged.id())) (*_activeOrders)[*index] = merged;
    _emitOrders();
    _orderUpdatedStream.add(merged);
    _emitSummaryDelta(SummaryFlashKind::increase, items);
}

Task<> OrderService::_handleItemsNoteUpdated(std::string posOrderId, std::vector<OrderItem> items,
                                             bool replaceContent) {
    bool changed = false;
    for (const std::string& id : idsOf(*_activeOrders, posOrderId)) {
        const auto index = _indexOf(id);
        if (!index) continue;
        const Order& current = (*_activeOrders)[*index];
        std::vector<OrderItem> lines = current.items();
        std::vector<std::string> matchedIds;
        for (OrderItem& line : lines) {
            const auto update =
                std::find_if(items.begin(), items.end(), [&](const OrderItem& u) { return u.id() == line.id(); });
            if (update == items.end()) continue;
            line = line.copyWith([&](OrderItem::Fields& f) {
                f.notes = update->notes();
                f.isTakeout = f.isTakeout || update->isTakeout();
                if (replaceContent) {
                    f.name = update->name();
                    f.nameSecondary = update->nameSecondary();
                    f.modifiers = update->modifiers();
                }
            });
            if (std::find(matchedIds.begin(), matchedIds.end(), line.id()) == matchedIds.end()) {
                matchedIds.push_back(line.id());
            }
        }
        if (matchedIds.empty()) continue;
        const Order updated = current.copyWith([&](Order::Fields& f) { f.items = std::move(lines); });
        co_await _repository.saveOrder(updated);
        if (const auto at = _indexOf(id)) (*_activeOrders)[*at] = updated;
        _orderUpdatedStream.add(updated);
        _itemUpdateStream.add(KdsItemUpdateEvent{updated.id(), std::move(matchedIds)});
        changed = true;
    }
    if (!changed) co_return;
    startDetached(_runtimeEffectsService.playNewOrderAlert(), "OrderService: update alert");
    _emitOrders();
    _updatePosStats();
}

} // namespace kds
