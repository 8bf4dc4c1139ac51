// Completed-order retention: orders older than the maximum age go first, in
// key order; then, past the maximum count, the oldest by completion time.
#include "data/datasources/local/hive_database.h"

#include <algorithm>

namespace kds {

Task<> HiveDatabase::cleanupOldCompletedOrders(std::chrono::microseconds maxAge, std::size_t maxCount) {
    using Entry = std::pair<std::string, nlohmann::ordered_json>;
    const auto cutoff = _clock.now().add(-maxAge).millisSinceEpoch();
    // In key order, as they are now. Unreadable values are left out here, so
    // retention never deletes them.
    std::vector<Entry> entries;
    for (const auto& [key, text] : box(kCompletedOrdersBox).entries()) {
        if (auto json = decodeEntry(kCompletedOrdersBox, key, text)) entries.emplace_back(key, std::move(*json));
    }
    bool deleted = false;
    std::vector<std::pair<std::int64_t, Entry>> kept;
    for (auto& entry : entries) {
        const auto completedAt = _parseCompletedAt(entry.second);
        if (!completedAt || *completedAt > cutoff) {
            // None sorts as the oldest.
            kept.emplace_back(completedAt.value_or(0), std::move(entry));
            continue;
        }
        co_await deleteCompletedOrder(entry.first);
        deleted = true;
    }
    if (kept.size() > maxCount) {
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = maxCount; i < kept.size(); ++i) {
            co_await deleteCompletedOrder(kept[i].second.first);
            deleted = true;
        }
    }
    if (deleted) co_await compactBox(kCompletedOrdersBox);
}

} // namespace kds
