#include "data/datasources/local/order_local_data_source.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "core/utils/parallel_for.h"
#include "data/models/order_json_text.h"
#include "data/models/order_limits.h"

namespace kds {

namespace {
// Whether every date of the order reads back from its text as itself. A local
// time in the hour that a clock change repeats reads back as the earlier of
// its two instants, so such an order is read from its text like any other.
bool datesReadBack(const Order& order) {
    std::optional<KdsDateTime> lastChecked;
    auto readsBack = [&](const std::optional<KdsDateTime>& date) {
        if (!date || date->isUtc() || (lastChecked && *lastChecked == *date)) return true;
        const auto back = KdsDateTime::parse(date->toIsoString());
        if (!back || !(*back == *date)) return false;
        lastChecked = date;
        return true;
    };
    if (!readsBack(order.createdAt()) || !readsBack(order.startedAt()) || !readsBack(order.completedAt())) return false;
    for (const OrderItem& item : order.items()) {
        if (!readsBack(item.receivedAt()) || !readsBack(item.completedAt())) return false;
    }
    return true;
}
} // namespace

// A store at the order limits holds hundreds of megabytes of records, and
// their JSON takes several times that: each record is parsed on its own and
// dropped once decoded, so at most one record's JSON per thread is in memory.
// Large reads are spread over the cores; the log lines follow in key order.
std::vector<OrderLocalDataSource::Decoded> OrderLocalDataSource::_decodeRecords(
    const std::vector<std::pair<std::string, std::string_view>>& records, const char* box) {
    std::vector<Decoded> decoded(records.size());
    std::size_t bytes = 0;
    for (const auto& record : records) bytes += record.second.size();
    parallelFor(records.size(), parallelThreadsFor(bytes), [&](std::size_t i) {
        const auto& [key, text] = records[i];
        Decoded& slot = decoded[i];
        try {
            const auto json = parseBoundedJson<nlohmann::ordered_json>(text);
            if (json.is_discarded() || !json.is_object()) return;
            slot.readable = true;
            slot.completedAt = HiveDatabase::_parseCompletedAt(json);
            slot.order = _readEntry(key, json, box, slot.problem);
        } catch (const std::exception& error) {
            // Out of memory, say: this record is skipped, the others read.
            slot.readable = true;
            slot.order.reset();
            slot.problem = std::string("OrderLocalDataSource: skipping unreadable order in box ") + box +
                           " under key " + key + ": " + error.what();
        }
    });
    return decoded;
}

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
    const Box& box = _db.box(kOrdersBox);
    // Views into the box: nothing writes to it before this call returns.
    std::vector<std::pair<std::string, std::string_view>> records;
    for (auto& key : box.keys()) {
        if (const auto text = box.view(key)) records.emplace_back(std::move(key), *text);
    }
    auto decoded = _decodeRecords(records, kOrdersBox);
    std::vector<Order> orders;
    orders.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (!decoded[i].readable) {
            logError(HiveDatabase::unreadableValueLine(kOrdersBox, records[i].first));
        } else if (decoded[i].order) {
            orders.push_back(std::move(*decoded[i].order));
        } else {
            logError(decoded[i].problem);
        }
    }
    return orders;
}

std::set<std::string> OrderLocalDataSource::storedOrderIds() const {
    std::set<std::string> ids;
    for (const char* name : {kOrdersBox, kCompletedOrdersBox}) {
        for (auto& key : _db.box(name).keys()) ids.insert(std::move(key));
    }
    return ids;
}

std::vector<Order> OrderLocalDataSource::getActiveOrders() const {
    std::vector<Order> active;
    for (auto& order : getAllOrders()) {
        if (!order.completedAt()) active.push_back(std::move(order));
    }
    return active;
}

void OrderLocalDataSource::_forgetCompleted(const box::BoxKey& key) const {
    if (const auto found = _completedRecords.find(key); found != _completedRecords.end()) {
        _completedNewestFirst.erase(found);
        _completedRecords.erase(found);
    }
    _completedSkipped.erase(key);
}

void OrderLocalDataSource::_readCompleted(const std::vector<Box::StampedView>& values) const {
    // Each one as this source wrote it, too large, or to be decoded (those
    // are decoded together, below).
    std::vector<std::pair<std::string, std::string_view>> toDecode;
    std::vector<box::BoxKey> decodeKeys;
    std::vector<std::uint64_t> decodeStamps;
    const auto place = [&](box::BoxKey key, CompletedRecord record) {
        const auto placed = _completedRecords.insert_or_assign(std::move(key), std::move(record)).first;
        _completedNewestFirst.insert(placed);
    };
    for (const auto& [key, text, writeStamp, integerKey] : values) {
        box::BoxKey boxKey =
            integerKey ? box::BoxKey::ofInteger(static_cast<std::uint32_t>(std::stoul(key))) : box::BoxKey::ofText(key);
        if (text.size() > kMaxOrderRecordBytes) {
            _completedSkipped.insert_or_assign(
                std::move(boxKey), std::string("OrderLocalDataSource: skipping oversized order in box ") +
                                       kCompletedOrdersBox + " under key " + key + ": a stored record of " +
                                       std::to_string(text.size()) + " bytes, more than " +
                                       std::to_string(kMaxOrderRecordBytes));
        } else if (const WrittenRecord* written = integerKey ? nullptr : _writtenRecord(key, text)) {
            const Order& order = written->order;
            CompletedRecord record;
            record.completedAt = order.completedAt() ? order.completedAt()->millisSinceEpoch() : 0;
            record.entry.order = order;
            record.writeStamp = writeStamp;
            place(std::move(boxKey), std::move(record));
        } else {
            toDecode.emplace_back(key, text);
            decodeKeys.push_back(std::move(boxKey));
            decodeStamps.push_back(writeStamp);
        }
    }
    auto decoded = _decodeRecords(toDecode, kCompletedOrdersBox);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        Decoded& read = decoded[i];
        if (!read.readable) {
            _completedSkipped.insert_or_assign(std::move(decodeKeys[i]),
                                               HiveDatabase::unreadableValueLine(kCompletedOrdersBox, toDecode[i].first));
            continue;
        }
        CompletedRecord record;
        record.completedAt = read.completedAt.value_or(0);
        record.entry.order = std::move(read.order);
        record.entry.problem = std::move(read.problem);
        record.writeStamp = decodeStamps[i];
        place(std::move(decodeKeys[i]), std::move(record));
    }
}

void OrderLocalDataSource::_refreshCompleted() const {
    const Box& box = _db.box(kCompletedOrdersBox);
    const std::uint64_t stamp = box.changeStamp();
    if (_completedStamp == stamp) return;
    std::vector<Box::StampedView> fresh;
    const auto changed = _completedStamp ? box.changedKeysSince(*_completedStamp) : std::nullopt;
    if (changed) {
        // Only the keys the box changed since: each forgotten, then read again
        // while it is live.
        std::set<std::string_view> seen;
        for (const std::string& key : *changed) {
            if (!seen.insert(key).second) continue;
            auto live = box.stampedView(key);
            if (live) {
                const auto known = _completedRecords.find(std::string_view(key));
                if (known != _completedRecords.end() && known->second.writeStamp == live->writeStamp) continue;
            }
            _forgetCompleted(box::BoxKey::ofText(key));
            if (live) fresh.push_back(std::move(*live));
        }
    } else {
        // Every stored value: those read before (by their write stamp) kept,
        // the others read again.
        CompletedRecords kept;
        for (auto& view : box.stampedEntryViews()) {
            const box::BoxKey boxKey = view.integerKey
                                           ? box::BoxKey::ofInteger(static_cast<std::uint32_t>(std::stoul(view.key)))
                                           : box::BoxKey::ofText(view.key);
            if (auto known = _completedRecords.find(boxKey);
                known != _completedRecords.end() && known->second.writeStamp == view.writeStamp) {
                kept.insert_or_assign(boxKey, std::move(known->second));
            } else {
                fresh.push_back(std::move(view));
            }
        }
        _completedNewestFirst.clear();
        _completedSkipped.clear();
        _completedRecords = std::move(kept);
        for (auto it = _completedRecords.cbegin(); it != _completedRecords.cend(); ++it) _completedNewestFirst.insert(it);
    }
    _readCompleted(fresh);
    // A value that does not read is logged at every read, as before.
    for (const auto& [key, line] : _completedSkipped) logError(line);
    _completedStamp = stamp;
    _writtenCompleted.clear();
}

std::vector<Order> OrderLocalDataSource::getCompletedOrders(std::size_t limit) const {
    // Read again only after a change of the box, and then only what changed.
    _refreshCompleted();
    std::vector<Order> orders;
    const std::size_t count = std::min(limit, _completedNewestFirst.size());
    orders.reserve(count);
    auto it = _completedNewestFirst.begin();
    for (std::size_t i = 0; i < count; ++i, ++it) {
        const CompletedEntry& entry = (*it)->second.entry;
        if (entry.order) {
            orders.push_back(*entry.order);
        } else {
            logError(entry.problem);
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
    std::string text = orderJsonText(order);
    // The text by reference: it lives in this frame, which awaits the move
    // to its end, and a copy of a large order's text costs as much as
    // writing it. The order is shared, not copied.
    auto move = [this, order, &text](StoreTransaction& scope) -> Task<> {
        co_await _db.deleteOrder(order.id(), &scope);
        co_await _db.writeValue(kCompletedOrdersBox, order.id(), text, &scope);
        for (const std::string& key : _completedPastBound(order)) co_await _db.deleteCompletedOrder(key, &scope);
    };
    auto running = _db.transaction(std::move(move), tx);
    co_await std::move(running);
    // Only a text that reads back as this very order is remembered; a read
    // compares it with the box's value before it takes the order.
    if (orderLimitProblem(order) || !datesReadBack(order)) co_return;
    if (_writtenCompleted.size() >= kWrittenRecordsKept) _writtenCompleted.erase(_writtenCompleted.begin());
    _writtenCompleted.push_back(WrittenRecord{order.id(), std::move(text), order});
}

std::vector<std::string> OrderLocalDataSource::_completedPastBound(const Order& order) const {
    const Box& box = _db.box(kCompletedOrdersBox);
    if (box.length() < kCompletedRecordsKept) return {};
    // The records as the list reads them: only what changed since is decoded.
    _refreshCompleted();
    const bool stored = _completedRecords.find(std::string_view(order.id())) != _completedRecords.end();
    if (_completedRecords.size() + (stored ? 0 : 1) <= kCompletedRecordsKept) return {};
    // Newest first by completion time, none as the oldest, in key order among
    // equal times: the retention's own order. Records that do not read are
    // not among them and stay, as the retention leaves them. This sort runs
    // once in every kCompletedRecordsKept - kRecallWindow completions.
    std::vector<std::pair<std::int64_t, std::string>> byTime;
    byTime.reserve(_completedRecords.size() + 1);
    for (const auto& [key, record] : _completedRecords) {
        std::string text = key.display();
        if (text != order.id()) byTime.emplace_back(record.completedAt, std::move(text));
    }
    byTime.emplace_back(order.completedAt() ? order.completedAt()->millisSinceEpoch() : 0, order.id());
    std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    std::vector<std::string> past;
    for (std::size_t i = kRecallWindow; i < byTime.size(); ++i) {
        if (byTime[i].second != order.id()) past.push_back(std::move(byTime[i].second));
    }
    return past;
}

const OrderLocalDataSource::WrittenRecord* OrderLocalDataSource::_writtenRecord(const std::string& key,
                                                                               std::string_view text) const {
    // The newest first: a key written twice is read as its last write.
    for (auto it = _writtenCompleted.rbegin(); it != _writtenCompleted.rend(); ++it) {
        if (it->key == key) return it->text == text ? &*it : nullptr;
    }
    return nullptr;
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
