/*
 * Takes the quantities on a void slip off the stored tickets that print the same Clover order ID.
 * reconcileCloverVoid gathers those tickets, splits originals from reprints, and has applyToGroup
 * lower their lines slip line by slip line. The changes build up in WorkingCopies, so a later slip
 * line sees what an earlier one took and the caller's orders stay untouched. At the end each
 * changed ticket is reported as updated, or as removed when an active one has no units left.
 */
#include "services/orders/clover_void_reconciliation.h"

#include <algorithm>
#include <functional>
#include <map>

#include "core/utils/text_normalize.h"
#include "data/models/clover_printed_ticket.h"
#include "services/orders/order_cleanup_service.h"

namespace kds {

namespace {

// Serves modifiers and notes alike. Only their text goes in, not a modifier's quantity.
std::string modifierTexts(const std::vector<Modifier>& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& m : list) texts.push_back(m.text());
    return _texts(texts);
}

// Points into the caller's vectors, which must outlive it. The active flag is part of the
// identity, so one id found in both lists gives two separate working copies.
struct Candidate {
    const Order* order;
    bool active;
};

// The working copies, in the order of first change.
class WorkingCopies {
public:
    // The reference may point into _entries, so it must not be used after the next put, which can
    // reallocate the vector.
    const Order& current(const Candidate& candidate) const {
        for (const auto& [c, order] : _entries) {
            if (c.order->id() == candidate.order->id() && c.active == candidate.active) return order;
        }
        return *candidate.order;
    }
    void put(const Candidate& candidate, Order order) {
        for (auto& [c, stored] : _entries) {
            if (c.order->id() == candidate.order->id() && c.active == candidate.active) {
                stored = std::move(order);
                return;
            }
        }
        _entries.emplace_back(candidate, std::move(order));
    }
    const std::vector<std::pair<Candidate, Order>>& entries() const { return _entries; }

private:
    std::vector<std::pair<Candidate, Order>> _entries;
};

using Matcher = std::function<bool(const OrderItem&, const OrderItem&)>;

// Takes up to `due` units of `slipLine` off the group's tickets; returns what is left.
std::int64_t applyToGroup(const std::vector<Candidate>& group, const OrderItem& slipLine, std::int64_t due,
                          WorkingCopies& copies) {
    // The whole group is searched for exact lines before any line is taken by name alone. For a
    // voided "Burger, no onion", an older ticket with that very line is lowered before a newer one
    // with a plain Burger.
    const Matcher matchers[] = {_sameLine, _sameName};
    for (const auto& matcher : matchers) {
        for (const Candidate& candidate : group) {
            if (due <= 0) return due;
            std::vector<OrderItem> lines = copies.current(candidate).items();
            std::vector<std::size_t> visit;
            // Lines with units still to make are visited first, from the bottom of the ticket up;
            // finished lines give up units only after them.
            for (std::size_t i = lines.size(); i-- > 0;) {
                if (lines[i].effectiveRemainingQuantity() > 0) visit.push_back(i);
            }
            for (std::size_t i = lines.size(); i-- > 0;) {
                if (lines[i].effectiveRemainingQuantity() == 0) visit.push_back(i);
            }
            bool changed = false;
            for (const std::size_t i : visit) {
                if (due <= 0) break;
                const OrderItem& line = lines[i];
                // Lines taken down to zero stay in the list until the end, so they have to be
                // passed over here.
                if (line.quantity() == 0 || !matcher(line, slipLine)) continue;
                const std::int64_t taken = std::min(due, line.quantity());
                const std::int64_t quantity = line.quantity() - taken;
                // With quantity 3, 1 remaining and 2 due, the new quantity is 1 and the raw
                // remaining is 1 - 2 = -1, hence the clamp against the new quantity.
                const std::int64_t remaining = clampQuantity(line.effectiveRemainingQuantity() - taken, quantity);
                lines[i] = line.copyWith([&](OrderItem::Fields& f) {
                    f.quantity = quantity;
                    f.remainingQuantity = remaining;
                    f.isCompleted = remaining == 0;
                });
                due -= taken;
                changed = true;
            }
            // Unchanged tickets are never put, which keeps them out of the result.
            if (changed) {
                copies.put(candidate,
                           copies.current(candidate).copyWith([&](Order::Fields& f) { f.items = std::move(lines); }));
            }
        }
    }
    return due;
}

std::vector<Candidate> candidatesOf(const std::vector<Order>& orders, const std::string& cloverId, bool active) {
    std::vector<Candidate> out;
    for (const Order& order : orders) {
        if (order.orderSource() != std::string(kCloverPrinterSource) || order.cancelState() != CancelState::none) {
            continue;
        }
        // A ticket without a printed ID gives an empty optional, which equals no string, so it is
        // left out.
        if (CloverPrintedTicket::cloverOrderIdOf(order.printedText()) != cloverId) continue;
        out.push_back({&order, active});
    }
    // Newest first, so a void comes off the latest ticket before older ones; equal times keep the
    // input order.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.order->createdAt().isAfter(b.order->createdAt());
    });
    return out;
}

} // namespace

std::string _texts(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\n';
        out += trimText(texts[i]);
    }
    return out;
}

bool _sameName(const OrderItem& line, const OrderItem& slipLine) {
    return trimText(line.name()) == trimText(slipLine.name());
}

// The texts are joined in list order, so the same modifiers in another order don't match here and
// are left to the name-only pass.
bool _sameLine(const OrderItem& line, const OrderItem& slipLine) {
    return _sameName(line, slipLine) && modifierTexts(line.modifiers()) == modifierTexts(slipLine.modifiers()) &&
           modifierTexts(line.notes()) == modifierTexts(slipLine.notes());
}

CloverVoidResult reconcileCloverVoid(const std::vector<Order>& activeOrders, const std::vector<Order>& completedOrders,
                                     const Order& slip) {
    CloverVoidResult result;
    const auto cloverId = CloverPrintedTicket::cloverOrderIdOf(slip.printedText());
    // Without an ID on the slip no ticket can be tied to it, and the empty result changes nothing.
    if (!cloverId) return result;
    const auto active = candidatesOf(activeOrders, *cloverId, true);
    const auto completed = candidatesOf(completedOrders, *cloverId, false);

    std::vector<Candidate> plain;
    std::vector<Candidate> reprints;
    // Active tickets go in before completed ones, so within each matching pass open work is
    // lowered first.
    for (const auto* list : {&active, &completed}) {
        for (const Candidate& c : *list) (c.order->isReprint() ? reprints : plain).push_back(c);
    }

    WorkingCopies copies;
    for (const OrderItem& slipLine : slip.items()) {
        applyToGroup(plain, slipLine, slipLine.quantity(), copies);
        // A reprint repeats items already counted, so each one gets the full quantity as its own
        // group. With 2 on the original, 2 on a reprint and 1 voided, both end at 1.
        for (const Candidate& reprint : reprints) applyToGroup({reprint}, slipLine, slipLine.quantity(), copies);
    }

    for (const auto& [candidate, order] : copies.entries()) {
        // Completed tickets keep their zero lines and are never removed, even when nothing is left
        // on them.
        if (!candidate.active) {
            result.updatedCompletedOrders.push_back(order);
            continue;
        }
        std::vector<OrderItem> kept;
        for (const OrderItem& line : order.items()) {
            if (line.quantity() > 0) kept.push_back(line);
        }
        if (kept.empty()) {
            result.removedOrderIds.push_back(order.id());
        } else {
            result.updatedActiveOrders.push_back(order.copyWith([&](Order::Fields& f) { f.items = std::move(kept); }));
        }
    }
    return result;
}

} // namespace kds
