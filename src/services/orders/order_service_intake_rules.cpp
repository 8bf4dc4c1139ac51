// The pure rules of ticket intake: which lines of a re-sent ticket are the
// lines already on the board, how their quantities merge, which lines grew,
// and when a ticket repeats one the kitchen already completed.
#include <algorithm>
#include <chrono>

#include "core/utils/text_normalize.h"
#include "services/orders/order_cleanup_service.h"
#include "services/orders/order_service.h"

namespace kds {

namespace {

std::string modifierToken(const Modifier& m, bool withQuantity) {
    std::string token(toDisplayString(m.type()));
    token += ':';
    if (withQuantity) {
        token += std::to_string(m.quantity());
        token += ':';
    }
    token += m.text();
    token += ':';
    if (m.textSecondary()) token += *m.textSecondary();
    return token;
}

void appendJoined(std::string& out, const std::vector<Modifier>& list, bool withQuantity) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += '|';
        out += modifierToken(list[i], withQuantity);
    }
}

// Remaining amount limited to 0..quantity, completion set from it.
OrderItem withClampedRemaining(const OrderItem& item) {
    const std::int64_t remaining = clampQuantity(item.effectiveRemainingQuantity(), item.quantity());
    return item.copyWith([&](OrderItem::Fields& f) {
        f.remainingQuantity = remaining;
        f.isCompleted = remaining == 0;
    });
}

template <typename T>
std::optional<T> preferIncoming(const std::optional<T>& incoming, const std::optional<T>& existing) {
    return incoming ? incoming : existing;
}

} // namespace

std::optional<std::string> OrderService::_normalizeIdentity(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimText(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string OrderService::_comboGroupKey(const OrderItem& item) {
    if (auto id = _normalizeIdentity(item.comboParentId())) return "combo:" + *id;
    if (auto name = _normalizeIdentity(item.comboParentName())) return "combo-name:" + *name;
    return "combo:none";
}

std::vector<std::string> OrderService::_identityCandidates(const OrderItem& item) {
    std::vector<std::string> candidates;
    if (auto id = _normalizeIdentity(item.id())) candidates.push_back(*id);
    if (auto sync = _normalizeIdentity(item.syncLineId())) {
        if (std::find(candidates.begin(), candidates.end(), *sync) == candidates.end()) {
            candidates.push_back(*sync);
        }
    }
    return candidates;
}

std::string OrderService::_itemKey(const OrderItem& item) {
    std::string key = _comboGroupKey(item);
    if (auto sync = _normalizeIdentity(item.syncLineId())) return key + "|sync:" + *sync;
    if (!item.id().empty()) return key + "|" + item.id();
    key += '|';
    key += item.name();
    key += '|';
    appendJoined(key, item.modifiers(), true);
    key += '|';
    appendJoined(key, item.notes(), false);
    if (item.isTakeout()) key += "|takeout:true";
    return key;
}

bool OrderService::_sameItemIdentity(const OrderItem& a, const OrderItem& b) {
    if (_comboGroupKey(a) != _comboGroupKey(b)) return false;
    const auto ca = _identityCandidates(a);
    const auto cb = _identityCandidates(b);
    if (ca.empty() && cb.empty()) return _itemKey(a) == _itemKey(b);
    for (const auto& candidate : ca) {
        if (std::find(cb.begin(), cb.end(), candidate) != cb.end()) return true;
    }
    return false;
}

std::vector<OrderItem> OrderService::_mergeIncomingItems(const std::vector<OrderItem>& existing,
                                                         const std::vector<OrderItem>& incoming) {
    std::vector<OrderItem> merged = existing;
    for (const OrderItem& in : incoming) {
        auto found = std::find_if(merged.begin(), merged.end(),
                                  [&](const OrderItem& line) { return _sameItemIdentity(line, in); });
        if (found == merged.end()) {
            merged.push_back(withClampedRemaining(in));
            continue;
        }
        const OrderItem& line = *found;
        const std::int64_t quantity = std::max(line.quantity(), in.quantity());
        const std::int64_t remaining =
            clampQuantity(line.effectiveRemainingQuantity() + (quantity - line.quantity()), quantity);
        *found = line.copyWith([&](OrderItem::Fields& f) {
            f.name = in.name();
            f.nameSecondary = in.nameSecondary();
            f.quantity = quantity;
            f.remainingQuantity = remaining;
            f.modifiers = in.modifiers();
            f.notes = in.notes();
            f.station = in.station();
            f.category = in.category();
            if (!f.syncLineId) f.syncLineId = in.syncLineId();
            f.isTakeout = f.isTakeout || in.isTakeout();
            f.isCompleted = remaining == 0;
        });
    }
    return merged;
}

std::vector<OrderItem> OrderService::_incomingDeltaItems(const std::vector<OrderItem>& existing,
                                                         const std::vector<OrderItem>& incoming) {
    std::vector<OrderItem> delta;
    for (const OrderItem& in : incoming) {
        auto found = std::find_if(existing.begin(), existing.end(),
                                  [&](const OrderItem& line) { return _sameItemIdentity(line, in); });
        if (found == existing.end()) {
            delta.push_back(withClampedRemaining(in));
        } else if (in.quantity() > found->quantity()) {
            const std::int64_t grown = in.quantity() - found->quantity();
            delta.push_back(in.copyWith([&](OrderItem::Fields& f) {
                f.quantity = grown;
                f.remainingQuantity = grown;
                f.isCompleted = false;
                f.completedBy.reset();
                f.completedAt.reset();
            }));
        }
    }
    return delta;
}

Order OrderService::_mergedAddOnOrder(const Order& e, const Order& t, std::vector<OrderItem> items) {
    return e.copyWith([&](Order::Fields& f) {
        f.posOrderId = preferIncoming(t.posOrderId(), e.posOrderId());
        f.orderNumber = t.orderNumber();
        f.type = t.type();
        f.items = std::move(items);
        f.addOnSequence = preferIncoming(t.addOnSequence(), e.addOnSequence());
        f.parentOrderId = preferIncoming(t.parentOrderId(), e.parentOrderId());
        f.tableNumber = preferIncoming(t.tableNumber(), e.tableNumber());
        f.customerName = preferIncoming(t.customerName(), e.customerName());
        f.serverName = preferIncoming(t.serverName(), e.serverName());
        f.guestCount = preferIncoming(t.guestCount(), e.guestCount());
        f.isPriority = e.isPriority() || t.isPriority();
        f.isRush = e.isRush() || t.isRush();
        f.notes = preferIncoming(t.notes(), e.notes());
        f.orderSource = preferIncoming(t.orderSource(), e.orderSource());
        f.serviceMode = preferIncoming(t.serviceMode(), e.serviceMode());
        f.sourceDeviceId = preferIncoming(t.sourceDeviceId(), e.sourceDeviceId());
    });
}

Order OrderService::_mergedPlainOrder(const Order& e, const Order& t, std::vector<OrderItem> items) {
    return e.copyWith([&](Order::Fields& f) {
        f.orderNumber = t.orderNumber();
        f.type = t.type();
        f.items = std::move(items);
        f.tableNumber = preferIncoming(t.tableNumber(), e.tableNumber());
        f.customerName = preferIncoming(t.customerName(), e.customerName());
        f.serverName = preferIncoming(t.serverName(), e.serverName());
        f.guestCount = preferIncoming(t.guestCount(), e.guestCount());
        f.isPriority = e.isPriority() || t.isPriority();
        f.isRush = e.isRush() || t.isRush();
        f.sourceDeviceId = preferIncoming(t.sourceDeviceId(), e.sourceDeviceId());
    });
}

const std::string& OrderService::_posOrderIdOf(const Order& order) {
    return order.posOrderId() ? *order.posOrderId() : order.id();
}

bool OrderService::_sameCompletedTicketIdentity(const Order& completed, const Order& ticket,
                                                const std::optional<std::string>& posOrderId) {
    if (completed.id() == ticket.id()) return true;
    if (!posOrderId) return false;
    if (!completed.isAddOn() && !ticket.isAddOn()) return _posOrderIdOf(completed) == *posOrderId;
    if (completed.isAddOn() && ticket.isAddOn()) {
        return ticket.addOnSequence().has_value() && ticket.addOnSequence() == completed.addOnSequence() &&
               _posOrderIdOf(completed) == *posOrderId;
    }
    return false;
}

bool OrderService::_isReplayOfCompletedTicket(const Order& ticket) const {
    const auto posOrderId = _normalizeIdentity(ticket.posOrderId());
    for (const Order& completed : _repository.getCompletedOrders(kCompletedLookupLimit)) {
        if (!_sameCompletedTicketIdentity(completed, ticket, posOrderId)) continue;
        if (!completed.completedAt()) return true;
        return !ticket.createdAt().isAfter(*completed.completedAt());
    }
    return false;
}

namespace {

// An order made from a printed job: its content is what the printer received.
bool isFromPrint(const Order& order) {
    return order.orderSource() == std::string(kCloverPrinterSource) && !order.posOrderId() && !order.isAddOn() &&
           order.cancelState() == CancelState::none && (order.printedText() || order.printedImageBase64());
}

} // namespace

std::optional<OrderService::RepeatedPrint> OrderService::_repeatedPrint(const Order& ticket) const {
    if (!isFromPrint(ticket)) return std::nullopt;
    // Every delivery of one print carries the same bytes, its "Printed:" time
    // included; a reprint carries its mark and a new time, so it differs.
    const auto repeats = [&](const Order& stored) {
        if (!isFromPrint(stored) || stored.printedText() != ticket.printedText() ||
            stored.printedImageBase64() != ticket.printedImageBase64()) {
            return false;
        }
        const auto apart = ticket.createdAt() - stored.createdAt();
        return std::chrono::abs(apart) <= std::chrono::microseconds(kPrintResendWindow);
    };
    for (const Order& order : *_activeOrders) {
        if (repeats(order)) return RepeatedPrint{order, true};
    }
    for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) {
        if (repeats(order)) return RepeatedPrint{order, false};
    }
    return std::nullopt;
}

} // namespace kds
