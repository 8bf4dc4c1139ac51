// Completed-order retention: orders older than the maximum age go first, in
// key order; then, past the maximum count, the oldest by completion time.
#include "data/datasources/local/hive_database.h"

#include <algorithm>

#include "core/log.h"
#include "core/utils/parallel_for.h"

namespace kds {

Task<> HiveDatabase::cleanupOldCompletedOrders(std::chrono::microseconds maxAge, std::size_t maxCount) {
    const auto cutoff = _clock.now().add(-maxAge).millisSinceEpoch();
    // In key order, as they are now. Only each record's completion time is
    // read (a store at the order limits holds records of half a megabyte).
    // Unreadable values are left out here, so retention never deletes them.
    // Spread over the cores when there is much of it; the log lines follow
    // in key order.
    const auto records = box(kCompletedOrdersBox).entryViews();
    std::size_t bytes = 0;
    for (const auto& record : records) bytes += record.second.size();
    std::vector<std::optional<std::int64_t>> times(records.size());
    std::vector<char> readable(records.size(), 0);
    parallelFor(records.size(), parallelThreadsFor(bytes), [&](std::size_t i) {
        try {
            readable[i] = _readCompletedAt(records[i].second, times[i]) ? 1 : 0;
        } catch (const std::exception&) {
            readable[i] = 0; // out of memory, say: left stored, like an unreadable one
        }
    });
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> entries;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (readable[i]) {
            entries.emplace_back(records[i].first, times[i]);
        } else {
            logError(unreadableValueLine(kCompletedOrdersBox, records[i].first));
        }
    }
    bool deleted = false;
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (auto& [key, completedAt] : entries) {
        if (!completedAt || *completedAt > cutoff) {
            // None sorts as the oldest.
            kept.emplace_back(completedAt.value_or(0), std::move(key));
            continue;
        }
        co_await deleteCompletedOrder(key);
        deleted = true;
    }
    if (kept.size() > maxCount) {
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = maxCount; i < kept.size(); ++i) {
            co_await deleteCompletedOrder(kept[i].second);
            deleted = true;
        }
    }
    if (deleted) co_await compactBox(kCompletedOrdersBox);
}

} // namespace kds
