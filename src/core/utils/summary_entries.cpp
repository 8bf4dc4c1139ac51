/*
 * Groups order items by summary key and totals what is still outstanding. A map leads from each
 * key to a position in the entry vector, so a repeated key adds to its entry while a new one
 * appends. The language mode reaches only the label, so it does not affect the grouping.
 */
#include "core/utils/summary_entries.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/utils/summary_keys.h"

namespace kds {
namespace {

// Corrupt quantities must not overflow the sum.
std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
    // Only the upper end is tested: the caller skips outstanding quantities of 0 or less, so b is
    // positive.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

} // namespace

std::vector<SummaryEntry> computeSummaryEntries(const std::vector<Order>& orders, LanguageMode mode) {
    std::vector<SummaryEntry> entries;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const Order& order : orders) {
        if (order.cancelState() != CancelState::none) continue;
        for (const OrderItem& item : order.items()) {
            const std::int64_t outstanding = item.effectiveRemainingQuantity();
            if (outstanding <= 0 || item.isVoided()) continue;
            std::string key = buildSummaryKeyForItem(item);
            const auto found = indexByKey.find(key);
            if (found != indexByKey.end()) {
                SummaryEntry& entry = entries[found->second];
                entry.count = addSaturated(entry.count, outstanding);
                continue;
            }
            // The map must copy the key and take the size before the push, which moves the key
            // away and makes that size its index.
            indexByKey.emplace(key, entries.size());
            entries.push_back(SummaryEntry{std::move(key), buildSummaryLabelForItem(item, mode), outstanding});
        }
    }
    // Stable: equal counts keep the order in which their keys were first met.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SummaryEntry& a, const SummaryEntry& b) { return a.count > b.count; });
    return entries;
}

} // namespace kds
