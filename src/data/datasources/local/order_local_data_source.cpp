#include "data/datasources/local/order_local_data_source.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "data/models/order_json_text.h"
#include "data/models/order_limits.h"

namespace kds {

namespace {
constexpr std::size_t kRecallWindow = 100;

// Each stored record of `box` read on its own, in key order, and handed to
// `visit` as JSON: at most one record's JSON is in memory at a time (a store
// at the order limits holds hundreds of megabytes of records, and their JSON
// takes several times that). A record that is not a JSON object is skipped
// with one log line and left on disk.
template <typename Visit>
void forEachRecord(const Box& box, const char* name, Visit visit) {
    for (const auto& key : box.keys()) {
        const auto text = box.view(key);
        if (!text) continue;
        auto json = parseBoundedJson<nlohmann::ordered_json>(*text);
        if (json.is_discarded() || !json.is_object()) {
            logError(std::string("HiveDatabase: skipping unreadable value in box ") + name + " under key " + key);
            continue;
        }
        visit(key, json);
    }
}
} // namespace

std::optional<Order> OrderLocalDataSource::_readEntry(const std::string& key, const nlohmann::ordered_json& json,
                                                      const char* box, std::string& problem) {
    try {
        Order order = Order::fromJson(json);
        if (const auto tooLarge = orderLimitProblem(order)) {
            // Beyond what the display can show (stored by an older version):
            // left on disk, like an unreadable record.
            problem = std::string("OrderLocalDataSource: skipping oversized order in box ") + box + " under key " + key +
                      ": " + *tooLarge;
            return std::nullopt;
        }
        return order;
    } catch (const std::exception& error) {
        // One damaged record must not stop the station or block every recall.
        problem = std::string("OrderLocalDataSource: skipping unreadable order in box ") + box + " under key " + key +
                  ": " + error.what();
        return std::nullopt;
    }
}

std::vector<Order> OrderLocalDataSource::getAllOrders() const {
    std::vector<Order> orders;
    forEachRecord(_db.box(kOrdersBox), kOrdersBox, [&](const std::string& key, const nlohmann::ordered_json& json) {
        std::string problem;
        if (auto order = _readEntry(key, json, kOrdersBox, problem)) {
            orders.push_back(std::move(*order));
        } else {
            logError(problem);
        }
    });
    return orders;
}

std::vector<Order> OrderLocalDataSource::getActiveOrders() const {
    std::vector<Order> active;
    for (auto& order : getAllOrders()) {
        if (!order.completedAt()) active.push_back(std::move(order));
    }
    return active;
}

std::vector<Order> OrderLocalDataSource::getCompletedOrders(std::size_t limit) const {
    // Read again only after a change of the box, and then only the records
    // whose text changed: newest first by completion time (a missing one
    // sorts as the oldest), in the box's order among equal times, as the
    // store lists them.
    const std::uint64_t stamp = _db.box(kCompletedOrdersBox).changeStamp();
    if (_completedStamp != stamp) {
        std::unordered_map<std::string, CompletedRecord> records;
        std::vector<std::pair<std::int64_t, const CompletedRecord*>> byTime;
        // The stored texts are compared where the box holds them: only a
        // changed record is copied (a bump changes one of a hundred or more).
        _db.box(kCompletedOrdersBox).visitEntries([&](std::string key, std::string_view text) {
            CompletedRecord record;
            if (auto known = _completedRecords.find(key); known != _completedRecords.end() && known->second.text == text) {
                record = std::move(known->second);
            } else if (text.size() > kMaxOrderRecordBytes) {
                logError(std::string("OrderLocalDataSource: skipping oversized order in box ") + kCompletedOrdersBox +
                         " under key " + key + ": a stored record of " + std::to_string(text.size()) +
                         " bytes, more than " + std::to_string(kMaxOrderRecordBytes));
                return;
            } else {
                record.text = std::string(text);
                // An unreadable value is logged at every read, as before.
                const auto json = HiveDatabase::decodeEntry(kCompletedOrdersBox, key, record.text);
                if (!json) return;
                record.completedAt = HiveDatabase::_parseCompletedAt(*json).value_or(0);
                record.entry.order = _readEntry(key, *json, kCompletedOrdersBox, record.entry.problem);
            }
            const auto placed = records.emplace(std::move(key), std::move(record)).first;
            byTime.emplace_back(placed->second.completedAt, &placed->second);
        });
        std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<CompletedEntry> completed;
        completed.reserve(byTime.size());
        for (const auto& [time, record] : byTime) completed.push_back(record->entry);
        _completed = std::move(completed);
        _completedRecords = std::move(records);
        _completedStamp = stamp;
    }
    std::vector<Order> orders;
    const std::size_t count = std::min(limit, _completed.size());
    orders.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (_completed[i].order) {
            orders.push_back(*_completed[i].order);
        } else {
            logError(_completed[i].problem);
        }
    }
    return orders;
}

Task<> OrderLocalDataSource::saveOrder(const Order& order, StoreTransaction* tx) {
    return _db.writeValue(kOrdersBox, order.id(), orderJsonText(order), tx);
}

Task<> OrderLocalDataSource::saveOrderDurably(const Order& order) {
    // A coroutine, so that a text that cannot be written fails the task as before.
    co_await _db.saveOrderDurably(order.id(), orderJsonText(order));
}

Task<Completion<>> OrderLocalDataSource::applyOrderDurably(const Order& order) {
    // A coroutine for the same reason.
    co_return co_await _db.applyOrderDurably(order.id(), orderJsonText(order));
}

Task<> OrderLocalDataSource::deleteOrder(const std::string& orderId, StoreTransaction* tx) {
    return _db.deleteOrder(orderId, tx);
}

Task<> OrderLocalDataSource::completeOrder(const Order& order, StoreTransaction* tx) {
    auto move = [this, order](StoreTransaction& scope) -> Task<> {
        co_await _db.deleteOrder(order.id(), &scope);
        co_await _db.writeValue(kCompletedOrdersBox, order.id(), orderJsonText(order), &scope);
    };
    auto running = _db.transaction(std::move(move), tx);
    co_await std::move(running);
}

Task<Order> OrderLocalDataSource::recallOrder(const std::string& orderId, StoreTransaction* tx) {
    std::optional<Order> completed;
    for (auto& order : getCompletedOrders(kRecallWindow)) {
        if (order.id() == orderId) {
            completed = std::move(order);
            break;
        }
    }
    if (!completed) throw StateError("Order not found");
    const auto now = _clock.now();
    const Order recalled = completed->copyWith([&](Order::Fields& f) {
        f.createdAt = now;
        f.startedAt.reset();
        f.completedAt.reset();
        for (auto& item : f.items) {
            item = item.copyWith([&](OrderItem::Fields& i) {
                i.receivedAt = now;
                i.completedAt.reset();
            });
        }
    });
    auto move = [this, recalled](StoreTransaction& scope) -> Task<> {
        co_await _db.writeValue(kOrdersBox, recalled.id(), orderJsonText(recalled), &scope);
        co_await _db.deleteCompletedOrder(recalled.id(), &scope);
    };
    auto running = _db.transaction(std::move(move), tx);
    co_await std::move(running);
    co_return recalled;
}

Task<> OrderLocalDataSource::cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount) {
    return _db.cleanupOldCompletedOrders(maxAge, maxCount);
}

Task<> OrderLocalDataSource::clearAllOrders(StoreTransaction* tx) { return _db.clearAllOrders(tx); }

} // namespace kds
