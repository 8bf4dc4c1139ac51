#include "data/datasources/local/hive_database.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/kds_date_time.h"
#include "data/datasources/local/box/box_frame.h"
#include "data/migrations/clover_order_migrations.h"

namespace kds {

namespace {
constexpr const char* kLogPrefix = "HiveDatabase: ";
const char* const kBoxOrder[] = {kOrdersBox, kSettingsBox, kStatisticsBox, kCompletedOrdersBox};

// Decodes a stored value as a JSON object, or none (with one log line naming
// the box and key) so one damaged record never blocks the rest.
std::optional<HiveDatabase::Json> decodeObject(const std::string& box, const std::string& key,
                                               const std::string& text) {
    auto json = HiveDatabase::Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        logError(std::string(kLogPrefix) + "skipping unreadable value in box " + box + " under key " + key);
        return std::nullopt;
    }
    return json;
}

// A field of a journal entry for a log line: its text, or its JSON form.
std::string journalText(const HiveDatabase::Json& entry, const char* name) {
    if (!entry.is_object()) return "?";
    const auto it = entry.find(name);
    if (it == entry.end()) return "?";
    if (it->is_string()) return it->get<std::string>().substr(0, 80);
    return it->dump(-1, ' ', false, HiveDatabase::Json::error_handler_t::replace).substr(0, 80);
}
} // namespace

HiveDatabase::HiveDatabase(std::filesystem::path home, const Clock& clock) : _home(std::move(home)), _clock(clock) {}

HiveDatabase::~HiveDatabase() = default;

Task<> HiveDatabase::init() {
    if (_initialized) co_return;
    auto job = [this]() -> Task<> {
        if (_initialized) co_return;
        for (const char* name : kBoxOrder) {
            // Boxes that opened in an earlier failed init are reused.
            if (!_boxes.count(name)) _boxes.emplace(name, Box::open(_home, name));
        }
        _recoverTransaction();
        auto& orders = *_boxes.at(kOrdersBox);
        auto& completed = *_boxes.at(kCompletedOrdersBox);
        auto& settings = *_boxes.at(kSettingsBox);
        // Order types first, then notes; each runs only while its marker is behind.
        CloverOrderMigrations::run(orders, completed, settings);
        _initialized = true;
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
}

Box& HiveDatabase::box(const std::string& name) const {
    const auto it = _boxes.find(name);
    if (it == _boxes.end()) throw StateError("Box " + name + " is not open");
    return *it->second;
}

void HiveDatabase::_ensureOpen() const {
    if (_boxes.size() != std::size(kBoxOrder)) throw StateError("HiveDatabase is not initialized");
}

Task<> HiveDatabase::_write(std::string box, std::optional<std::string> key, std::optional<std::string> value,
                            StoreTransaction* tx, bool clear) {
    StoreWrite write{std::move(box), clear ? std::nullopt : std::move(key), clear ? std::nullopt : std::move(value),
                     clear};
    // Checked when made: a write the box would refuse fails its transaction
    // before any journal is stored, instead of failing half-way through the
    // commit and again at every later recovery.
    _checkWrite(write);
    if (tx) {
        tx->_pending.push_back(std::move(write));
        co_return;
    }
    // Named, not a temporary of the co_await expression: g++ 12 destroys such
    // temporaries twice.
    auto job = [this, write = std::move(write)]() -> Task<> {
        _recoverTransaction();
        _applyWrite(write);
        co_return;
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
}

void HiveDatabase::_checkWrite(const StoreWrite& write) const {
    if (std::find(std::begin(kBoxOrder), std::end(kBoxOrder), write.box) == std::end(kBoxOrder))
        throw ArgumentError("Unknown box in store write", "box", write.box);
    if (write.clear) return;
    if (!write.key) throw ArgumentError("Store write without a key", "key");
    box::checkWritableKey(*write.key);
    if (write.value) box::checkWritableValue(*write.value);
}

void HiveDatabase::_applyWrite(const StoreWrite& write) {
    const auto it = _boxes.find(write.box);
    if (it == _boxes.end()) throw FormatError("Unknown box in store write: " + write.box);
    auto& box = *it->second;
    if (write.clear) {
        box.clear();
    } else if (!write.value) {
        box.remove(*write.key);
    } else {
        box.put(*write.key, *write.value);
    }
}

void HiveDatabase::_commit(const StoreTransaction& tx) {
    if (tx._pending.empty()) return; // nothing written: no journal
    _ensureOpen();
    auto& settings = *_boxes.at(kSettingsBox);
    settings.put(kJournalKey, StoreWrite::journalText(tx._pending));
    // Once the journal is on disk the transaction is decided: recovery
    // finishes it. This sync also carries the previous commit's journal delete.
    settings.flush();
    _journalDeletionUnsynced = false;
    std::vector<std::string> touched;
    for (const auto& write : tx._pending) {
        _applyWrite(write);
        if (std::find(touched.begin(), touched.end(), write.box) == touched.end()) touched.push_back(write.box);
    }
    _syncBoxes(touched);
    // The delete is not synced here: replaying this journal after a power cut
    // gives the same boxes, and every later sync of another box syncs the
    // box "settings" first (_syncJournalDeletion), so a replay can never
    // land over a change that was made durable after it.
    settings.remove(kJournalKey);
    _journalDeletionUnsynced = true;
}

void HiveDatabase::_syncBoxes(const std::vector<std::string>& names) {
    std::vector<Box*> boxes;
    for (const auto& name : names) boxes.push_back(_boxes.at(name).get());
    Box::flushTogether(boxes);
}

void HiveDatabase::_syncJournalDeletion() {
    if (!_journalDeletionUnsynced) return;
    _boxes.at(kSettingsBox)->flush();
    _journalDeletionUnsynced = false;
}

void HiveDatabase::_recoverTransaction() {
    _ensureOpen();
    auto& settings = *_boxes.at(kSettingsBox);
    const auto text = settings.get(kJournalKey);
    if (!text) return;
    const auto journal = Json::parse(*text, nullptr, false);
    std::vector<std::string> touched;
    if (journal.is_discarded() || !journal.is_array()) {
        // It can never be applied; keeping it would fail every later start.
        logError(std::string(kLogPrefix) + "dropping an unreadable transaction journal");
    } else {
        for (const auto& entry : journal) {
            std::optional<StoreWrite> write;
            try {
                write = StoreWrite::fromJson(entry);
                _checkWrite(*write);
            } catch (const KdsError& error) {
                // An entry that no replay could ever apply is skipped, so the
                // rest of the transaction still lands and the store keeps working.
                logError(std::string(kLogPrefix) + "skipping a journal entry that cannot be applied (box " +
                         journalText(entry, "box") + ", key " + journalText(entry, "key") + "): " + error.what());
                continue;
            }
            // Disk errors propagate: the journal stays for the next recovery.
            _applyWrite(*write);
            if (std::find(touched.begin(), touched.end(), write->box) == touched.end()) touched.push_back(write->box);
        }
    }
    _syncBoxes(touched);
    // Applying the journal again gives the same boxes, so a crash before this
    // delete is repaired by the next recovery.
    settings.remove(kJournalKey);
    settings.flush();
    _journalDeletionUnsynced = false;
}

std::optional<std::string> HiveDatabase::_read(const std::string& key, const StoreTransaction* tx) const {
    if (tx) {
        for (auto it = tx->_pending.rbegin(); it != tx->_pending.rend(); ++it) {
            if (it->box != kSettingsBox) continue;
            if (it->clear) return std::nullopt;
            if (it->key == key) return it->value;
        }
    }
    return box(kSettingsBox).get(key);
}

std::optional<HiveDatabase::Json> HiveDatabase::getSettings(const StoreTransaction* tx) const {
    const auto text = _read("settings", tx);
    if (!text) return std::nullopt;
    auto json = Json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw FormatError("Stored settings are not a JSON object");
    return json;
}

Task<> HiveDatabase::saveSettings(const Json& settings, StoreTransaction* tx) {
    return _write(kSettingsBox, "settings", settings.dump(), tx);
}

std::optional<std::string> HiveDatabase::getSettingValue(const std::string& key, const StoreTransaction* tx) const {
    return _read(key, tx);
}

Task<> HiveDatabase::saveSettingValue(const std::string& key, std::string value, StoreTransaction* tx) {
    return _write(kSettingsBox, key, std::move(value), tx);
}

Task<> HiveDatabase::deleteSettingValue(const std::string& key, StoreTransaction* tx) {
    return _write(kSettingsBox, key, std::nullopt, tx);
}

std::vector<std::pair<std::string, HiveDatabase::Json>> HiveDatabase::_decodedEntries(const std::string& boxName) const {
    std::vector<std::pair<std::string, Json>> decoded;
    for (const auto& [key, text] : box(boxName).entries()) {
        if (auto json = decodeObject(boxName, key, text)) decoded.emplace_back(key, std::move(*json));
    }
    return decoded;
}

std::vector<std::pair<std::string, HiveDatabase::Json>> HiveDatabase::getAllOrderEntries() const {
    return _decodedEntries(kOrdersBox);
}

std::vector<HiveDatabase::Json> HiveDatabase::getAllOrders() const {
    std::vector<Json> orders;
    for (auto& [key, json] : getAllOrderEntries()) orders.push_back(std::move(json));
    return orders;
}

Task<> HiveDatabase::saveOrder(const std::string& id, const Json& order, StoreTransaction* tx) {
    return _write(kOrdersBox, id, order.dump(), tx);
}

Task<> HiveDatabase::saveOrderDurably(const std::string& id, const Json& order) {
    StoreWrite write{kOrdersBox, id, order.dump(), false};
    _checkWrite(write);
    auto job = [this, write = std::move(write)]() -> Task<> {
        _recoverTransaction();
        _applyWrite(write);
        _syncJournalDeletion();
        _boxes.at(kOrdersBox)->flush();
        co_return;
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
}

Task<> HiveDatabase::deleteOrder(const std::string& id, StoreTransaction* tx) {
    return _write(kOrdersBox, id, std::nullopt, tx);
}

Task<> HiveDatabase::saveCompletedOrder(const std::string& id, const Json& order, StoreTransaction* tx) {
    return _write(kCompletedOrdersBox, id, order.dump(), tx);
}

Task<> HiveDatabase::deleteCompletedOrder(const std::string& id, StoreTransaction* tx) {
    return _write(kCompletedOrdersBox, id, std::nullopt, tx);
}

Task<> HiveDatabase::clearAllOrders(StoreTransaction* tx) {
    return _write(kOrdersBox, std::nullopt, std::nullopt, tx, true);
}

std::optional<std::int64_t> HiveDatabase::_parseCompletedAt(const Json& order) {
    const auto it = order.find("completedAt");
    if (it == order.end()) return std::nullopt;
    if (it->is_number_integer()) {
        // Unsigned values beyond int64 cannot be a date of this system.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return it->get<std::int64_t>();
    }
    if (it->is_string()) {
        const auto date = KdsDateTime::parse(it->get<std::string>());
        if (!date) return std::nullopt;
        return date->millisSinceEpoch();
    }
    return std::nullopt;
}

namespace {
// Newest first; a missing completion time sorts as 0, the oldest.
void sortNewestFirst(std::vector<std::pair<std::string, HiveDatabase::Json>>& entries) {
    // Each completion time is read once, not once per comparison.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.emplace_back(HiveDatabase::_parseCompletedAt(entries[i].second).value_or(0), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<std::string, HiveDatabase::Json>> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}
} // namespace

std::vector<std::pair<std::string, HiveDatabase::Json>> HiveDatabase::getCompletedOrderEntries(std::size_t limit) const {
    auto entries = _decodedEntries(kCompletedOrdersBox);
    sortNewestFirst(entries);
    if (entries.size() > limit) entries.resize(limit);
    return entries;
}

std::vector<HiveDatabase::Json> HiveDatabase::getCompletedOrders(std::size_t limit) const {
    std::vector<Json> orders;
    for (auto& [key, json] : getCompletedOrderEntries(limit)) orders.push_back(std::move(json));
    return orders;
}

Task<> HiveDatabase::cleanupOldCompletedOrders(std::chrono::microseconds maxAge, std::size_t maxCount) {
    const auto cutoff = _clock.now().add(-maxAge).millisSinceEpoch();
    // Unreadable values are left out here, so retention never deletes them.
    auto entries = _decodedEntries(kCompletedOrdersBox);
    bool deleted = false;
    std::vector<std::pair<std::string, Json>> kept;
    for (auto& entry : entries) {
        const auto completedAt = _parseCompletedAt(entry.second);
        if (!completedAt || *completedAt > cutoff) {
            kept.push_back(std::move(entry));
            continue;
        }
        co_await deleteCompletedOrder(entry.first);
        deleted = true;
    }
    if (kept.size() > maxCount) {
        sortNewestFirst(kept);
        for (std::size_t i = maxCount; i < kept.size(); ++i) {
            co_await deleteCompletedOrder(kept[i].first);
            deleted = true;
        }
    }
    if (deleted) co_await _compactCompletedOrders();
}

Task<> HiveDatabase::compactBox(std::string name) {
    auto job = [this, name = std::move(name)]() -> Task<> {
        // The compacted file is synced: the journal delete goes first.
        _syncJournalDeletion();
        box(name).compact();
        co_return;
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
}

} // namespace kds
