/*
 * Turns the caller's orders into guest board entries in two steps that keep no state between
 * calls. statuses() groups the tickets by _orderKey, adds up what the source and the finished
 * tickets hold with _quantities, and compares the two totals to set each entry's status. board()
 * takes those entries with the caller's current time and remembered ready times, drops the expired
 * ones and sorts both columns. Item keys are compared as whole strings, so source and finished
 * tickets match only if _itemKey builds the same text for both.
 */
#include "services/customer_display/customer_display_projection.h"

#include <algorithm>
#include <unordered_map>

#include "core/utils/text_normalize.h"

namespace kds {

namespace {

// Joins the three parts of an item key, and the entries inside a part.
constexpr char kRecordSeparator = '\x1e';
constexpr char kUnitSeparator = '\x1f';
constexpr std::size_t kCloverIdLength = 13;

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trimTabsAndSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A line "ID:" + optional blanks + 13 letters or digits + optional blanks.
std::optional<std::string> printedCloverId(std::string_view line) {
    if (!line.starts_with("ID:")) return std::nullopt;
    const std::string_view id = trimTabsAndSpaces(line.substr(3));
    // "ID: ABC123DEF4567 " passes: 13 characters are left after the blanks are cut. A blank or
    // dash among them fails the alphanumeric test, and such a line is treated as ordinary text.
    if (id.size() != kCloverIdLength || !std::all_of(id.begin(), id.end(), isAsciiAlnum)) return std::nullopt;
    return std::string(id);
}

std::string normalized(std::string_view text) { return collapseWhitespace(trimText(text)); }

// One item with forwarded quantities is enough to put the whole ticket on the finished side, its
// other items included.
bool isFinishedItems(const Order& order) {
    return std::any_of(order.items().begin(), order.items().end(),
                       [](const OrderItem& item) { return !item.forwardedQuantities().empty(); });
}

struct OrderTickets {
    std::vector<const Order*> source;
    std::vector<const Order*> finished;
};

} // namespace

std::string toString(CustomerOrderStatus status) {
    return status == CustomerOrderStatus::ready ? "CustomerOrderStatus.ready" : "CustomerOrderStatus.preparing";
}

// The first matching line from the top wins. The prefixes keep a display number that happens to
// look like an ID from joining that ID's group.
std::string CustomerDisplayProjection::_orderKey(const Order& order) {
    if (const auto& printed = order.printedText()) {
        std::string_view rest = *printed;
        while (true) {
            const std::size_t end = rest.find('\n');
            // With no newline left, end is npos and substr takes the whole rest, so a last line
            // without a line break is still checked before the loop stops.
            std::string_view line = rest.substr(0, end);
            // CR LF reads as LF.
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (auto id = printedCloverId(line)) return "clover:" + *id;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return "number:" + order.displayOrderNumber();
}

// A dish with two modifiers and no notes gives name, RS, "1xCheese", US, "2xBacon", RS. Both
// record separators are written even when a part is empty, so a note can't be taken for a
// modifier. The order of modifiers and notes counts: the same two swapped make another key.
std::string CustomerDisplayProjection::_itemKey(const OrderItem& item) {
    std::string key = normalized(item.name());
    key += kRecordSeparator;
    for (std::size_t i = 0; i < item.modifiers().size(); ++i) {
        if (i > 0) key += kUnitSeparator;
        const Modifier& modifier = item.modifiers()[i];
        key += std::to_string(modifier.fields().quantity) + "x" + normalized(modifier.text());
    }
    key += kRecordSeparator;
    for (std::size_t i = 0; i < item.notes().size(); ++i) {
        if (i > 0) key += kUnitSeparator;
        key += normalized(item.notes()[i].text());
    }
    return key;
}

std::map<std::string, std::int64_t> CustomerDisplayProjection::_quantities(const std::vector<const Order*>& tickets) {
    std::map<std::string, std::int64_t> totals;
    for (const Order* ticket : tickets) {
        for (const OrderItem& item : ticket->items()) {
            // Each stored total is therefore above zero, and an empty map means that nothing is
            // needed, which statuses() relies on. Lines of 2 and 1 with the same key add up to 3.
            if (item.isVoided() || item.quantity() <= 0) continue;
            totals[_itemKey(item)] += item.quantity();
        }
    }
    return totals;
}

// The list must not be empty, since front() is read first; statuses() skips groups without source
// tickets before it calls this.
KdsDateTime CustomerDisplayProjection::_earliest(const std::vector<const Order*>& tickets) {
    KdsDateTime earliest = tickets.front()->createdAt();
    for (const Order* ticket : tickets) {
        if (ticket->createdAt().isBefore(earliest)) earliest = ticket->createdAt();
    }
    return earliest;
}

KdsDateTime CustomerDisplayProjection::_latest(const std::vector<const Order*>& tickets) {
    KdsDateTime latest = tickets.front()->createdAt();
    for (const Order* ticket : tickets) {
        if (ticket->createdAt().isAfter(latest)) latest = ticket->createdAt();
    }
    return latest;
}

std::vector<CustomerBoardEntry> CustomerDisplayProjection::statuses(const std::vector<Order>& orders) {
    // The map has no fixed iteration order, so this list keeps the order in which keys were first
    // met.
    std::vector<std::string> keys;
    std::unordered_map<std::string, OrderTickets> groups;
    for (const Order& order : orders) {
        if (order.cancelState() != CancelState::none || order.items().empty()) continue;
        std::string key = _orderKey(order);
        auto [it, inserted] = groups.try_emplace(key);
        // try_emplace copied the key into the map, so the local string can be moved here.
        if (inserted) keys.push_back(std::move(key));
        (isFinishedItems(order) ? it->second.finished : it->second.source).push_back(&order);
    }

    std::vector<CustomerBoardEntry> entries;
    for (const std::string& key : keys) {
        const OrderTickets& group = groups.at(key);
        if (group.source.empty()) continue;
        std::vector<const Order*> needTickets;
        for (const Order* ticket : group.source) {
            if (!ticket->isReprint()) needTickets.push_back(ticket);
        }
        // Counting a reprint beside its original would double the need: 2 burgers printed twice
        // would ask for 4. Reprints stand in only when the group has no other source ticket.
        if (needTickets.empty()) needTickets = group.source;
        const auto need = _quantities(needTickets);
        // all_of is true for an empty range, so without this check a group whose lines are all
        // voided would show as ready.
        if (need.empty()) continue;
        const auto have = _quantities(group.finished);
        // A need of 3 against 2 finished stays preparing. Finished dishes that nobody needs don't
        // count against it.
        const bool ready = std::all_of(need.begin(), need.end(), [&](const auto& entry) {
            const auto it = have.find(entry.first);
            return it != have.end() && it->second >= entry.second;
        });
        // The latest needed ticket; the first of them on a tie.
        const Order* shown = needTickets.front();
        for (const Order* ticket : needTickets) {
            if (ticket->createdAt().isAfter(shown->createdAt())) shown = ticket;
        }
        CustomerBoardEntry entry{.key = key,
                                 .orderNumber = shown->displayOrderNumber(),
                                 .status = ready ? CustomerOrderStatus::ready : CustomerOrderStatus::preparing,
                                 .firstSeen = _earliest(group.source),
                                 .statusTime = shown->createdAt()};
        if (ready) {
            // Completion is dated by the newest ticket of the group, reprints and finished tickets
            // included, not by the ticket shown.
            std::vector<const Order*> all = group.source;
            all.insert(all.end(), group.finished.begin(), group.finished.end());
            entry.statusTime = _latest(all);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

CustomerDisplayBoard CustomerDisplayProjection::board(const std::vector<CustomerBoardEntry>& entries,
                                                      const KdsDateTime& now, std::chrono::microseconds readyDuration,
                                                      const std::map<std::string, KdsDateTime>& readySince,
                                                      std::chrono::microseconds waitingDuration) {
    CustomerDisplayBoard board;
    auto takeExpiry = [&](const KdsDateTime& expiry) {
        // Called for kept entries only, whose expiry is after now, so nextChange is never already
        // past. It stays unset when both columns are empty.
        if (!board.nextChange || expiry.isBefore(*board.nextChange)) board.nextChange = expiry;
    };
    for (const CustomerBoardEntry& entry : entries) {
        if (entry.status == CustomerOrderStatus::ready) {
            const auto it = readySince.find(entry.key);
            const KdsDateTime since = it != readySince.end() ? it->second : entry.statusTime;
            const KdsDateTime expiry = since.add(readyDuration);
            // The window excludes its end: ready since 12:00 with five minutes, the entry shows at
            // 12:04:59 and is gone at 12:05:00.
            if (!now.isBefore(expiry)) continue;
            CustomerBoardEntry shown = entry;
            // The column is sorted by statusTime, so the copy must carry the remembered time that
            // its expiry was worked out from.
            shown.statusTime = since;
            board.ready.push_back(std::move(shown));
            takeExpiry(expiry);
        } else {
            const KdsDateTime expiry = entry.statusTime.add(waitingDuration);
            if (!now.isBefore(expiry)) continue;
            board.preparing.push_back(entry);
            takeExpiry(expiry);
        }
    }
    // Preparing runs from the longest waiting order down, while ready below puts the newest first.
    // Equal times fall back to the order number compared as text.
    std::stable_sort(board.preparing.begin(), board.preparing.end(), [](const auto& a, const auto& b) {
        if (const int c = a.firstSeen.compareInstant(b.firstSeen)) return c < 0;
        return a.orderNumber < b.orderNumber;
    });
    std::stable_sort(board.ready.begin(), board.ready.end(), [](const auto& a, const auto& b) {
        if (const int c = a.statusTime.compareInstant(b.statusTime)) return c > 0;
        return a.orderNumber < b.orderNumber;
    });
    return board;
}

} // namespace kds
