// The store's own part: opening the boxes, the write queue's door for single
// writes and the typed reads. The commit, the sync rounds, the recovery and
// the background compaction have their own files (hive_*.cpp); the box file
// format is in box/box_format.h, the journal's form in store_transaction.h.
#include "data/datasources/local/hive_database.h"

#include <algorithm>

#include "core/async/off_loop.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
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
    auto json = parseBoundedJson<HiveDatabase::Json>(text);
    if (json.is_discarded() || !json.is_object()) {
        logError(HiveDatabase::unreadableValueLine(box, key));
        return std::nullopt;
    }
    return json;
}
} // namespace

std::string HiveDatabase::unreadableValueLine(std::string_view box, std::string_view key) {
    return std::string(kLogPrefix) + "skipping unreadable value in box " + std::string(box) + " under key " +
           std::string(key);
}

HiveDatabase::HiveDatabase(std::filesystem::path home, const Clock& clock) : _home(std::move(home)), _clock(clock) {}

HiveDatabase::~HiveDatabase() {
    _rounds->open = false;
    _releaseTimer.reset();
    _undoRetryTimer.reset();
    _quietSettleTimer.reset();
    _settingsCompactionTimer.reset();
    // One last try at a pending undo; if it fails too the next start decides
    // that commit.
    if (!_tryPendingUndo())
        _reportUndecided(std::make_exception_ptr(
            StateError("HiveDatabase closed before a failed commit was undone: the next start decides it")));
    for (auto& [name, thread] : _compactionThreads)
        if (thread.joinable()) thread.join();
    if (_releaseThread.joinable()) _releaseThread.join();
    if (_openThread.joinable()) _openThread.join();
    // Their outcomes may still be queued for a loop that never takes them
    // (at exit): handed over now, once every thread has ended, the chains
    // waiting for them see the store closed and end, instead of waiting
    // for ever with the runs and boxes they hold.
    for (auto& [name, thread] : _compactionThreads) joinOffLoopThread(thread);
    joinOffLoopThread(_releaseThread);
    joinOffLoopThread(_openThread);
}

Task<> HiveDatabase::init() {
    if (_initialized) co_return;
    auto job = [this]() -> Task<> {
        if (_initialized) co_return;
        // The boxes not yet open (file reads, checksums, index) are read on a
        // thread of their own, in order, so that the event loop keeps serving
        // meanwhile (the QML loader waits for it at start-up). That thread
        // touches nothing of this object: it fills `opening`, which the loop
        // takes over once it is done. Boxes that opened in an earlier failed
        // init are reused; an open that fails keeps the ones before it.
        auto opening = std::make_shared<OpenedBoxes>();
        for (const char* name : kBoxOrder)
            if (!_boxes.count(name)) opening->names.emplace_back(name);
        auto reading = runOnThread(_openThread, [opening, home = _home] {
            for (const auto& name : opening->names) {
                try {
                    opening->boxes.push_back(Box::open(home, name));
                } catch (...) {
                    opening->failure = std::current_exception();
                    return;
                }
            }
        });
        co_await std::move(reading);
        if (!_rounds->open) throw StateError("HiveDatabase closed while its boxes were being read");
        for (std::size_t i = 0; i < opening->boxes.size(); ++i)
            _boxes.emplace(opening->names[i], std::move(opening->boxes[i]));
        for (const char* name : kBoxOrder) {
            if (!_boxes.count(name)) break;
            // "settings" compacts in place: the compacted file is synced and
            // holds the live journal, which leaves only once its boxes are
            // synced, so nothing needs syncing first. The data boxes compact
            // beside the writes.
            if (std::string_view(name) != kSettingsBox)
                _boxes.at(name)->setCompactionRunner([this, box = std::string(name)] { _compactInBackground(box); });
            if (_compactionGate) _boxes.at(name)->setCompactionGate(_gateOf(name));
        }
        if (opening->failure) std::rethrow_exception(opening->failure);
        // A process killed after a commit may have left that commit's box
        // writes unsynced with its journal's deletion: the boxes reach the
        // disk before anything here syncs that deletion.
        _syncBoxes({kOrdersBox, kCompletedOrdersBox, kStatisticsBox});
        _boxes.at(kSettingsBox)->flush();
        _setAsideJournalBehindDamage();
        _recoverTransaction();
        _noteEmptyBoxFiles();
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

void HiveDatabase::_noteEmptyBoxFiles() const {
    // An emptied box file reads as a box with no records, like one the staff
    // cleared (a clear empties the file) or a first start: nothing there to
    // keep a copy of. In a store that was in use it is said once, so that an
    // empty board after a start never goes without a word.
    if (!_boxes.at(kSettingsBox)->containsKey("settings")) return;
    for (const char* name : {kOrdersBox, kCompletedOrdersBox}) {
        const Box& box = *_boxes.at(name);
        if (box.emptyFileAtOpen() && box.length() == 0)
            logError(std::string(kLogPrefix) + "box " + name + " opened from an empty file (" +
                     box.dataPath().string() + "): it holds no records, as after a clear or if the disk emptied it");
    }
}

void HiveDatabase::setCompactionGate(std::function<bool()> shouldWait, Scheduler* scheduler) {
    _compactionGate = std::move(shouldWait);
    _releaseScheduler = scheduler;
    for (auto& [name, box] : _boxes) box->setCompactionGate(_gateOf(name));
}

std::function<bool()> HiveDatabase::_gateOf(const std::string& name) {
    if (name != kSettingsBox || !_compactionGate) return _compactionGate;
    return [this] { return _settingsCompactionDeferred || _compactionGate(); };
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
    auto job = [this, write = std::move(write)]() mutable -> Task<> {
        _recoverTransaction();
        _applySingleWrite(std::move(write));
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

void HiveDatabase::_applyWrite(StoreWrite&& write) {
    if (!write.clear && write.value) {
        const auto it = _boxes.find(write.box);
        if (it == _boxes.end()) throw FormatError("Unknown box in store write: " + write.box);
        it->second->put(*write.key, std::move(*write.value));
        return;
    }
    _applyWrite(static_cast<const StoreWrite&>(write));
}

std::optional<std::string> HiveDatabase::_read(const std::string& key, const StoreTransaction* tx) const {
    // The live journal is the store's own; only a leftover one shows.
    if (key == kJournalKey && (_journalLive || _pendingUndo)) return std::nullopt;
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
    auto json = parseBoundedJson<Json>(*text);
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

std::optional<HiveDatabase::Json> HiveDatabase::decodeEntry(const std::string& box, const std::string& key,
                                                            const std::string& text) {
    return decodeObject(box, key, text);
}

bool HiveDatabase::_readCompletedAt(std::string_view text, std::optional<std::int64_t>& completedAt) {
    std::optional<Json> field;
    if (!readTopLevelField<Json>(text, "completedAt", field)) return false;
    Json holder = Json::object();
    if (field) holder["completedAt"] = std::move(*field);
    completedAt = _parseCompletedAt(holder);
    return true;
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

std::vector<std::pair<std::string, HiveDatabase::Json>> HiveDatabase::getCompletedOrderEntries(std::size_t limit) const {
    auto entries = _decodedEntries(kCompletedOrdersBox);
    // Newest first; a missing completion time sorts as 0, the oldest. Each
    // completion time is read once, not once per comparison.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(_parseCompletedAt(entries[i].second).value_or(0), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<std::string, Json>> sorted;
    sorted.reserve(std::min(limit, entries.size()));
    for (const auto& key : keys) {
        if (sorted.size() == limit) break;
        sorted.push_back(std::move(entries[key.second]));
    }
    return sorted;
}

std::vector<HiveDatabase::Json> HiveDatabase::getCompletedOrders(std::size_t limit) const {
    std::vector<Json> orders;
    for (auto& [key, json] : getCompletedOrderEntries(limit)) orders.push_back(std::move(json));
    return orders;
}

} // namespace kds
