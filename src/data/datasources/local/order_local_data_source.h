#pragma once
// Orders in the store: active ones in the box "orders", completed ones in
// "completed_orders", both keyed by the order's id. Completing and recalling
// move an order between the two in one transaction. Only the completed list
// is kept read, for as long as its box does not change: the engine reads it
// after every ticket and every bump. When the box changed, only the keys it
// changed (or, when it cannot tell, the records written since, by their
// write stamp) are read again, each placed in a list kept newest first, and
// a record this source completed itself is taken as the order it wrote
// while the box holds that text: a bump parses no record, compares no
// other's text and walks no other record.
//
// Nothing reads past the newest kRecallWindow completed orders (the recall,
// the replays, the add-ons, the list on screen), yet between two hourly
// retentions a busy station completes thousands, each kept whole in memory
// by the box and again decoded here (some 30 KB for a 20-item order). So
// the box holds at most kCompletedRecordsKept readable records: completing
// one past that deletes, in the same transaction, all but the newest
// kRecallWindow, exactly as the count rule of the retention would.
#include <chrono>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/datasources/local/box/box.h"
#include "data/datasources/local/box/box_key.h"
#include "data/datasources/local/hive_database.h"
#include "data/models/order.h"

namespace kds {

class OrderLocalDataSource {
public:
    OrderLocalDataSource(HiveDatabase& db, const Clock& clock) : _db(db), _clock(clock) {}

    static constexpr std::size_t kRecallWindow = 100;
    static constexpr std::size_t kCompletedRecordsKept = kRecallWindow + kRecallWindow / 4;

    // Every stored active order in key order. A stored order that cannot be
    // read is skipped with one log line and stays stored as it is.
    std::vector<Order> getAllOrders() const;
    // The stored active orders without a completion time.
    std::vector<Order> getActiveOrders() const;
    // The newest completed orders, newest first, at most `limit`; one that
    // cannot be read is skipped with one log line at each read.
    std::vector<Order> getCompletedOrders(std::size_t limit) const;
    // The keys of every stored order, active and completed, read or not:
    // without decoding a record.
    std::set<std::string> storedOrderIds() const;

    // `tx`: the caller's running transaction, which these writes then join.
    Task<> saveOrder(const Order& order, StoreTransaction* tx = nullptr);
    // A single write that is on the disk when it completes.
    Task<> saveOrderDurably(const Order& order);
    // The same, completing once applied; the handle completes once it is on
    // the disk (HiveDatabase::applyOrderDurably).
    Task<Completion<>> applyOrderDurably(const Order& order);
    Task<> deleteOrder(const std::string& orderId, StoreTransaction* tx = nullptr);
    Task<> completeOrder(const Order& order, StoreTransaction* tx = nullptr);
    // Moves a completed order (among the newest 100) back with fresh times;
    // fails with "Order not found".
    Task<Order> recallOrder(const std::string& orderId, StoreTransaction* tx = nullptr);
    // Completed-order retention: deletes, one single write each, the
    // completed orders completed at or before now minus `maxAge` (by
    // "completedAt"; none survives the age), then all but the newest
    // `maxCount` of the rest (none sorts as the oldest), and compacts the box
    // when it deleted any. A record that does not read is never deleted.
    Task<> cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount);
    Task<> clearAllOrders(StoreTransaction* tx = nullptr);
    // A small record the order engine keeps beside the orders, in the
    // settings box under `key` (the marks of applied void slips).
    std::optional<std::string> getEngineRecord(const std::string& key) const { return _db.getSettingValue(key); }
    Task<> saveEngineRecord(const std::string& key, const std::string& value, StoreTransaction* tx = nullptr) {
        return _db.saveSettingValue(key, value, tx);
    }

private:
    // The order, or none with `problem` set to the line to log.
    static std::optional<Order> _readEntry(const std::string& key, const nlohmann::ordered_json& json,
                                           const char* box, std::string& problem);
    // A record decoded: `readable` when its text is a JSON object, then its
    // completion time and the order or the line that says why it was skipped.
    struct Decoded {
        bool readable = false;
        std::optional<std::int64_t> completedAt;
        std::optional<Order> order;
        std::string problem;
    };
    static std::vector<Decoded> _decodeRecords(const std::vector<std::pair<std::string, std::string_view>>& records,
                                               const char* box);

    HiveDatabase& _db;
    const Clock& _clock;
    // Every readable stored completed order as last read, each read or with
    // its log line, as of the box's change stamp `_completedStamp`, by key
    // with the write stamp of the value it was read from, so a change of the
    // box reads only the keys it changed (Box::changedKeysSince), or, when
    // the box cannot tell, only the records written since.
    struct CompletedEntry {
        std::optional<Order> order;
        std::string problem;
    };
    struct CompletedRecord {
        std::uint64_t writeStamp = 0;
        std::int64_t completedAt = 0;
        CompletedEntry entry;
    };
    using CompletedRecords = std::map<box::BoxKey, CompletedRecord, box::BoxKeyLess>;
    mutable CompletedRecords _completedRecords;
    // The same records newest first by completion time (a missing one sorts
    // as the oldest), in the box's key order among equal times.
    struct NewestFirst {
        bool operator()(CompletedRecords::const_iterator a, CompletedRecords::const_iterator b) const {
            if (a->second.completedAt != b->second.completedAt) return a->second.completedAt > b->second.completedAt;
            return box::BoxKeyLess{}(a->first, b->first);
        }
    };
    mutable std::set<CompletedRecords::const_iterator, NewestFirst> _completedNewestFirst;
    // The line of each stored record that does not read (its text is no JSON
    // object, or too large), logged again at every read of a changed box.
    mutable std::map<box::BoxKey, std::string, box::BoxKeyLess> _completedSkipped;
    mutable std::optional<std::uint64_t> _completedStamp;
    // Brings the records above up to the box's change stamp.
    void _refreshCompleted() const;
    // Reads the records of these stored values anew (none of them held above).
    void _readCompleted(const std::vector<Box::StampedView>& values) const;
    void _forgetCompleted(const box::BoxKey& key) const;
    // The last completed records this source wrote, with the text written:
    // an order's text reads back as that order, so a read that finds the
    // very same text in the box takes the order instead of parsing it (a
    // bump then parses nothing). Emptied by every read of the box.
    struct WrittenRecord {
        std::string key;
        std::string text;
        Order order;
    };
    static constexpr std::size_t kWrittenRecordsKept = 16;
    mutable std::vector<WrittenRecord> _writtenCompleted;
    // The keys of the stored completed records that completing `order` pushes
    // past the newest kRecallWindow, once more than kCompletedRecordsKept
    // readable ones would be stored; empty below that.
    std::vector<std::string> _completedPastBound(const Order& order) const;
    // The remembered record of `key` when its text is `text`.
    const WrittenRecord* _writtenRecord(const std::string& key, std::string_view text) const;
};

} // namespace kds
