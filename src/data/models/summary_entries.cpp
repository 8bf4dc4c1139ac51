#include "data/models/summary_entries.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "data/models/summary_keys.h"

namespace kds {
namespace {

// Corrupt quantities must not overflow the sum.
std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

} // namespace

std::vector<SummaryEntry> computeSummaryEntries(const std::vector<Order>& orders, LanguageMode mode) {
    return SummaryEntriesCache().compute(orders, mode);
}

std::vector<SummaryEntriesCache::_Line> SummaryEntriesCache::_linesOf(const Order& order, LanguageMode mode) {
    std::vector<_Line> lines;
    if (order.cancelState() != CancelState::none) return lines;
    for (const OrderItem& item : order.items()) {
        const std::int64_t outstanding = item.effectiveRemainingQuantity();
        if (outstanding <= 0 || item.isVoided()) continue;
        lines.push_back(_Line{buildSummaryKeyForItem(item), buildSummaryLabelForItem(item, mode), outstanding});
    }
    return lines;
}

void SummaryEntriesCache::prepare(const Order& order, LanguageMode mode) {
    // Another mode rebuilds every order at the next compute anyway.
    if (mode != _mode) return;
    // Bounded for a bar that is not computed at all (hidden): the next
    // compute keeps only the board's orders.
    if (_byOrderId.size() >= _lastOrders.size() + kMaxPreparedOrders) return;
    const auto found = _byOrderId.find(order.id());
    if (found != _byOrderId.end() && found->second.source.sharesFieldsWith(order)) return;
    ++_linesBuilt;
    _byOrderId.insert_or_assign(order.id(), _OrderLines{order, _linesOf(order, mode)});
}

std::vector<SummaryEntry> SummaryEntriesCache::compute(const std::vector<Order>& orders, LanguageMode mode) {
    if (mode != _mode) {
        _byOrderId.clear();
        _lastOrders.clear();
        _lastEntries.clear();
        _mode = mode;
    }
    // An empty board and an empty last board both have no entries.
    if (sameRecords(orders, _lastOrders)) return _lastEntries;
    std::unordered_map<std::string, _OrderLines> kept;
    kept.reserve(orders.size());
    std::vector<SummaryEntry> entries;
    std::deque<std::vector<_Line>> duplicates;
    std::unordered_map<std::string_view, std::size_t> indexByKey;
    for (const Order& order : orders) {
        auto found = _byOrderId.find(order.id());
        const bool keep = found != _byOrderId.end() && found->second.source.sharesFieldsWith(order);
        if (!keep) ++_linesBuilt;
        auto cached = keep ? std::move(found->second) : _OrderLines{order, _linesOf(order, mode)};
        auto [at, inserted] = kept.try_emplace(order.id(), std::move(cached));
        // A second order with the same id (never on a sane board) is still counted.
        if (!inserted) duplicates.push_back(_linesOf(order, mode));
        // The keys stay where they are until the end: map nodes and list elements do not move.
        for (const _Line& line : inserted ? at->second.lines : duplicates.back()) {
            const auto index = indexByKey.find(line.key);
            if (index != indexByKey.end()) {
                SummaryEntry& entry = entries[index->second];
                entry.count = addSaturated(entry.count, line.outstanding);
                continue;
            }
            indexByKey.emplace(line.key, entries.size());
            entries.push_back(SummaryEntry{line.key, line.label, line.outstanding});
        }
    }
    _byOrderId = std::move(kept);
    // Stable: equal counts keep the order in which their keys were first met.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SummaryEntry& a, const SummaryEntry& b) { return a.count > b.count; });
    _lastOrders = orders;
    _lastEntries = entries;
    return entries;
}

} // namespace kds
