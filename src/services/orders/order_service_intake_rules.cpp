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

// Builds one part of the content key as type, quantity, text and secondary text with colons
// between. The colon before the secondary text stays when there is none, so the fields keep their
// places: quantity 2 and text "Onion" end in ":2:Onion:".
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

// Joins the tokens in list order, so the same modifiers in another order give another key. An
// empty list adds nothing.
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

// An absent incoming value means "not told" and leaves the existing one in place; a re-sent ticket
// can replace such a field but not clear it. A present but empty text still counts as a value and
// wins.
template <typename T>
std::optional<T> preferIncoming(const std::optional<T>& incoming, const std::optional<T>& existing) {
    return incoming ? incoming : existing;
}

} // namespace

// Blank text counts as absent. Without this, two lines whose ids are both empty or spaces would
// match each other on that blank id.
std::optional<std::string> OrderService::_normalizeIdentity(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimText(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The parent id wins over the parent name, and the two have different prefixes, so a parent with
// id "7" is not taken for a parent named "7".
std::string OrderService::_comboGroupKey(const OrderItem& item) {
    if (auto id = _normalizeIdentity(item.comboParentId())) return "combo:" + *id;
    if (auto name = _normalizeIdentity(item.comboParentName())) return "combo-name:" + *name;
    return "combo:none";
}

// Gives the usable ids of a line, its own id first, then its sync line id unless it is the same
// text. The result is empty when both are blank, which sends _sameItemIdentity to the content key.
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

// Takes the strongest identity there is: sync line id, then id, then content. The content form
// holds name, modifiers with their quantities, notes and the takeout mark, but not the line's own
// quantity, so a line re-sent with a larger quantity still finds itself. One portion more of a
// modifier makes it another line.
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

// Lines of different combos do not match, even with equal ids. Within a combo one shared id is
// enough, and the id of one may equal the sync line id of the other: id "12" matches sync line id
// "12".
bool OrderService::_sameItemIdentity(const OrderItem& a, const OrderItem& b) {
    if (_comboGroupKey(a) != _comboGroupKey(b)) return false;
    const auto ca = _identityCandidates(a);
    const auto cb = _identityCandidates(b);
    // Content is compared only when neither line has an id. If just one has, the search below
    // finds nothing and the lines count as different.
    if (ca.empty() && cb.empty()) return _itemKey(a) == _itemKey(b);
    for (const auto& candidate : ca) {
        if (std::find(cb.begin(), cb.end(), candidate) != cb.end()) return true;
    }
    return false;
}

// Starts from a copy of the board's lines, so a line absent from the incoming ticket stays. The
// search runs over the merged list, so an incoming line that repeats one added a moment ago merges
// with it instead of being added twice.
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
        // A re-send can raise a quantity but not lower it.
        const std::int64_t quantity = std::max(line.quantity(), in.quantity());
        // Only the growth is added to what is still open. A line of 3 with 1 remaining, re-sent as
        // 5, becomes 5 with 1 + 2 = 3 remaining; re-sent as 3 it keeps its 1, so finished work is
        // not asked for again.
        const std::int64_t remaining =
            clampQuantity(line.effectiveRemainingQuantity() + (quantity - line.quantity()), quantity);
        *found = line.copyWith([&](OrderItem::Fields& f) {
            // The content follows the incoming line, while the id and the completion details stay
            // those of the line on the board.
            f.name = in.name();
            f.nameSecondary = in.nameSecondary();
            f.quantity = quantity;
            f.remainingQuantity = remaining;
            f.modifiers = in.modifiers();
            f.notes = in.notes();
            f.station = in.station();
            f.category = in.category();
            // A sync line id is filled in once and then kept, so later tickets go on matching by
            // the same one.
            if (!f.syncLineId) f.syncLineId = in.syncLineId();
            f.isTakeout = f.isTakeout || in.isTakeout();
            // A finished line that grows opens again: 2 of 2 done, re-sent as 3, has 1 remaining.
            f.isCompleted = remaining == 0;
        });
    }
    return merged;
}

// Gives just the work the incoming ticket adds: unknown lines whole, grown lines by their growth.
// It must be given the lines as they were before _mergeIncomingItems; against the merged list
// nothing would appear to have grown.
std::vector<OrderItem> OrderService::_incomingDeltaItems(const std::vector<OrderItem>& existing,
                                                         const std::vector<OrderItem>& incoming) {
    std::vector<OrderItem> delta;
    for (const OrderItem& in : incoming) {
        auto found = std::find_if(existing.begin(), existing.end(),
                                  [&](const OrderItem& line) { return _sameItemIdentity(line, in); });
        if (found == existing.end()) {
            delta.push_back(withClampedRemaining(in));
        } else if (in.quantity() > found->quantity()) {
            // From 2 to 5 gives a line of 3. An equal or smaller quantity adds no line.
            const std::int64_t grown = in.quantity() - found->quantity();
            // The new portion is unfinished whatever the incoming line says, so its completion is
            // cleared along with the amounts.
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

// Starts from the existing order, so what is not assigned here, such as its id and creation time,
// stays. Priority and rush can be switched on by the ticket but not off.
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

// Unlike the add-on merge, this leaves the point-of-sale id, notes, order source, service mode and
// add-on links as the existing order has them.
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

// An order without a point-of-sale id is known by its own id. The reference points into the order
// and must not outlive it.
const std::string& OrderService::_posOrderIdOf(const Order& order) {
    return order.posOrderId() ? *order.posOrderId() : order.id();
}

// The same id settles it at once. By point-of-sale id, a plain ticket matches only a plain one and
// an add-on only an add-on with the same sequence: add-on 2 does not repeat add-on 1, and an
// add-on without a sequence matches by its own id alone.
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

// The first completed order that matches decides; later ones are not looked at. Without a
// completion time there is nothing to compare, and the ticket counts as a repeat.
bool OrderService::_isReplayOfCompletedTicket(const Order& ticket) const {
    const auto posOrderId = _normalizeIdentity(ticket.posOrderId());
    for (const Order& completed : _repository.getCompletedOrders(kCompletedLookupLimit)) {
        if (!_sameCompletedTicketIdentity(completed, ticket, posOrderId)) continue;
        if (!completed.completedAt()) return true;
        // For an order completed at 12:30, a ticket created at 12:10 or exactly 12:30 is a repeat,
        // and one created at 12:31 is new work.
        return !ticket.createdAt().isAfter(*completed.completedAt());
    }
    return false;
}

namespace {

// An order made from a printed job: its content is what the printer received.
bool isFromPrint(const Order& order) {
    // This test is also put to stored orders, so a printed order that has since gained a
    // point-of-sale id or been cancelled no longer matches a re-send.
    return order.orderSource() == std::string(kCloverPrinterSource) && !order.posOrderId() && !order.isAddOn() &&
           order.cancelState() == CancelState::none && (order.printedText() || order.printedImageBase64());
}

// The index key of a printed order: its text and its picture.
std::uint64_t printedKey(const Order& order) {
    // The key lives in memory only: std::hash need not give the same value in another run.
    // Different prints may share a key, so _repeatedPrint compares the contents as well.
    const auto hashOf = [](const std::optional<std::string>& text) -> std::uint64_t {
        return text ? std::hash<std::string_view>{}(*text) : 0x9e3779b97f4a7c15ULL;
    };
    const std::uint64_t text = hashOf(order.printedText());
    return text ^ (hashOf(order.printedImageBase64()) + 0x9e3779b97f4a7c15ULL + (text << 6) + (text >> 2));
}

} // namespace

std::optional<OrderService::RepeatedPrint> OrderService::_repeatedPrint(const Order& ticket) const {
    if (!isFromPrint(ticket)) return std::nullopt;
    // Only the orders that printed the same are looked at, however full the
    // board: a job nothing printed before costs one hash of its text.
    const auto cards = _printedCards.find(printedKey(ticket));
    if (cards == _printedCards.end()) return std::nullopt;
    // Read once, so the cards are measured against the same clock reading.
    const std::int64_t wallAheadNow = _wallAhead();
    // Every delivery of one print carries the same bytes, its "Printed:" time
    // included; a reprint carries its mark and a new time, so it differs.
    const auto repeats = [&](const Order& stored, const PrintedCard& card) {
        if (!isFromPrint(stored) || stored.printedText() != ticket.printedText() ||
            stored.printedImageBase64() != ticket.printedImageBase64()) {
            return false;
        }
        // The stored times, less any step of the wall clock since this run
        // first had the order: a clock set an hour back or forward between a
        // job and its re-send does not move them apart.
        const auto apart = ticket.createdAt() - stored.createdAt() - std::chrono::microseconds(wallAheadNow - card.wallAhead);
        // Either order in time counts. If the clock was set one hour ahead between two deliveries
        // 5 seconds apart, the stored times differ by 1:00:05; taking off the hour leaves 5
        // seconds.
        return std::chrono::abs(apart) <= std::chrono::microseconds(kPrintResendWindow);
    };
    // The first on the board in list order, else the first completed,
    // newest first, as a walk of both finds it.
    std::optional<std::size_t> onBoard;
    // Cards stand in the order they were noted, not in board order, so the smallest index is
    // looked for. The index is tested first to spare the comparison of whole texts and pictures.
    for (const PrintedCard& card : cards->second) {
        const auto index = _indexOf(card.id);
        if (index && (!onBoard || *index < *onBoard) && repeats((*_activeOrders)[*index], card)) onBoard = index;
    }
    if (onBoard) return RepeatedPrint{(*_activeOrders)[*onBoard], true};
    // The completed list is the outer loop so that its order, not the order of the cards, picks
    // the result.
    for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) {
        for (const PrintedCard& card : cards->second) {
            if (card.id == order.id() && repeats(order, card)) return RepeatedPrint{order, false};
        }
    }
    return std::nullopt;
}

// The order must already be in the active list when this is called: the rebuild at the end
// collects cards from the stored lists, and would drop the card of an order not there yet.
void OrderService::_notePrintedOrder(const Order& order) {
    if (!isFromPrint(order)) return;
    auto& cards = _printedCards[printedKey(order)];
    for (PrintedCard& card : cards) {
        // Back on the board (a recall stamps it anew): counted from now.
        if (card.id == order.id()) {
            card.wallAhead = _wallAhead();
            return;
        }
    }
    cards.push_back(PrintedCard{order.id(), _wallAhead()});
    // A rebuild empties the map, so the reference to the cards must not be used after this call.
    if (++_printedCardCount > kPrintedCardsBound) _rebuildPrintedCards();
}

void OrderService::_rebuildPrintedCards() {
    // The orders gone are dropped; those still held keep when this run first had them.
    std::unordered_map<std::string, std::int64_t> firstHad;
    for (auto& [key, cards] : _printedCards) {
        // The ids can be moved out because the map is cleared right after.
        for (PrintedCard& card : cards) firstHad.emplace(std::move(card.id), card.wallAhead);
    }
    _printedCards.clear();
    _printedCardCount = 0;
    const std::int64_t now = _wallAhead();
    const auto note = [&](const Order& order) {
        if (!isFromPrint(order)) return;
        auto& cards = _printedCards[printedKey(order)];
        // An order met in both the active and the completed list gets one card.
        for (const PrintedCard& card : cards) {
            if (card.id == order.id()) return;
        }
        const auto had = firstHad.find(order.id());
        // An order that had no card before counts from now.
        cards.push_back(PrintedCard{order.id(), had == firstHad.end() ? now : had->second});
        ++_printedCardCount;
    };
    for (const Order& order : *_activeOrders) note(order);
    for (const Order& order : _repository.getCompletedOrders(kCompletedLookupLimit)) note(order);
}

} // namespace kds
