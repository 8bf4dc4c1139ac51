#include "data/datasources/local/hive_database.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "core/utils/kds_date_time.h"
#include "data/datasources/local/box/box_frame.h"
#include "data/datasources/local/sync_off_loop.h"
#include "data/migrations/clover_order_migrations.h"

namespace kds {

namespace {
constexpr const char* kLogPrefix = "HiveDatabase: ";
constexpr std::size_t kMaxUnsettledWrites = 256;
constexpr std::size_t kMaxUnsettledJournalBytes = 4u << 20;
// A commit whose journal (its writes and the unsynced ones before) is larger
// syncs the boxes of those too: most commits sync the box "settings" alone,
// and a journal stays small to write and to replay.
constexpr std::size_t kSettleJournalBytes = 64u << 10;
// A box whose unsynced writes take more of the journal than this syncs with
// the next journal: each synced file adds a wait of its own, each byte carried
// again costs its copy, checksum and disk write at every commit.
constexpr std::size_t kSettleBoxBytes = 32u << 10;
// The same for a box of many small unsynced writes (deletions): each entry
// is compared, copied and checksummed again at every commit.
constexpr std::size_t kSettleBoxEntries = 32;
const char* const kBoxOrder[] = {kOrdersBox, kSettingsBox, kStatisticsBox, kCompletedOrdersBox};

// Decodes a stored value as a JSON object, or none (with one log line naming
// the box and key) so one damaged record never blocks the rest.
std::optional<HiveDatabase::Json> decodeObject(const std::string& box, const std::string& key,
                                               const std::string& text) {
    auto json = parseBoundedJson<HiveDatabase::Json>(text);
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

HiveDatabase::~HiveDatabase() {
    _rounds->open = false;
    _releaseTimer.reset();
    _undoRetryTimer.reset();
    if (_pendingUndo) {
        // One last try; if it fails too the next start decides that commit.
        auto previous = std::move(*_pendingUndo);
        _undoJournal(std::move(previous));
        if (_pendingUndo)
            _reportUndecided(std::make_exception_ptr(
                StateError("HiveDatabase closed before a failed commit was undone: the next start decides it")));
    }
    for (auto& [name, thread] : _compactionThreads)
        if (thread.joinable()) thread.join();
    if (_releaseThread.joinable()) _releaseThread.join();
}

Task<> HiveDatabase::init() {
    if (_initialized) co_return;
    auto job = [this]() -> Task<> {
        if (_initialized) co_return;
        for (const char* name : kBoxOrder) {
            // Boxes that opened in an earlier failed init are reused.
            if (!_boxes.count(name)) _boxes.emplace(name, Box::open(_home, name));
            // "settings" compacts in place: the compacted file is synced and
            // holds the live journal, which leaves only once its boxes are
            // synced, so nothing needs syncing first. The data boxes compact
            // beside the writes.
            if (std::string_view(name) != kSettingsBox)
                _boxes.at(name)->setCompactionRunner([this, box = std::string(name)] { _compactInBackground(box); });
            if (_compactionGate) _boxes.at(name)->setCompactionGate(_compactionGate);
        }
        // A process killed after a commit may have left that commit's box
        // writes unsynced with its journal's deletion: the boxes reach the
        // disk before anything here syncs that deletion.
        _syncBoxes({kOrdersBox, kCompletedOrdersBox, kStatisticsBox});
        _boxes.at(kSettingsBox)->flush();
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

void HiveDatabase::setCompactionGate(std::function<bool()> shouldWait, Scheduler* scheduler) {
    _compactionGate = std::move(shouldWait);
    _releaseScheduler = scheduler;
    for (auto& [name, box] : _boxes) box->setCompactionGate(_compactionGate);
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
        _noteUnsettledOverlap(write);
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

void HiveDatabase::_commit(const StoreTransaction& tx, std::optional<Completion<>>& undecided) {
    if (tx._pending.empty()) return; // nothing written: no journal
    _ensureOpen();
    std::vector<std::string> entries;
    entries.reserve(tx._pending.size());
    for (const auto& write : tx._pending) entries.push_back(write.journalEntryText());
    // An unsynced write that this transaction overwrites adds nothing to a
    // replay: left out, so a record rewritten by every commit (the station
    // outbox) is not carried twice. Forgotten only once this journal is on
    // the disk: until then the one there still needs it.
    std::vector<char> superseded(_unsettled.size(), 0);
    for (std::size_t i = 0; i < _unsettled.size(); ++i) {
        superseded[i] = std::any_of(tx._pending.begin(), tx._pending.end(),
                                    [&](const StoreWrite& later) { return _supersedes(later, _unsettled[i]); });
    }
    // The unsynced writes of earlier commits come first: until their boxes
    // are synced only this journal can finish them.
    std::size_t size = 2 + _unsettled.size() + entries.size();
    for (const auto& earlier : _unsettled) size += earlier.entry.size();
    for (const auto& entry : entries) size += entry.size();
    std::string journal;
    journal.reserve(size);
    journal += '[';
    for (std::size_t i = 0; i < _unsettled.size(); ++i) {
        if (superseded[i]) continue;
        if (journal.size() > 1) journal += ',';
        journal += _unsettled[i].entry;
    }
    for (const auto& entry : entries) {
        if (journal.size() > 1) journal += ',';
        journal += entry;
    }
    journal += ']';
    auto& settings = *_boxes.at(kSettingsBox);
    const std::size_t journalSize = journal.size();
    std::optional<std::string> previous;
    if (_journalLive) previous = _liveJournal;
    std::string written = journal;
    // A failed put leaves the file and the entries as they were.
    settings.put(kJournalKey, std::move(journal));
    // One wait: the journal and the boxes whose unsynced writes have grown
    // large. The journal lists every unsynced write, so the order of these
    // syncs does not matter. Once it is over the transaction is decided
    // (recovery finishes it).
    const bool settleAll = journalSize > kSettleJournalBytes;
    std::vector<std::string> syncing;
    for (const auto& name : _unsettledBoxes) {
        if (name == kSettingsBox) continue;
        std::size_t carried = 0;
        std::size_t carriedEntries = 0;
        for (std::size_t i = 0; i < _unsettled.size(); ++i) {
            if (superseded[i] || _unsettled[i].box != name) continue;
            carried += _unsettled[i].entry.size();
            ++carriedEntries;
        }
        if (settleAll || carried > kSettleBoxBytes || carriedEntries > kSettleBoxEntries) syncing.push_back(name);
    }
    syncing.push_back(kSettingsBox);
    try {
        _syncBoxes(syncing);
    } catch (...) {
        // To be reported failed, so never to be applied: the journal on the
        // disk (or in the page cache, for a later writeback) is undone first.
        _undoJournal(std::move(previous));
        if (_pendingUndo) {
            // Not yet: a death before the undo is durable could replay it.
            _undoFailure = std::current_exception();
            _undecidedCommit.emplace();
            undecided = *_undecidedCommit;
            _startUndoRetries();
        }
        throw;
    }
    _journalDeletionUnsynced = false;
    std::vector<JournalCover> covers;
    covers.reserve(_unsettled.size() + tx._pending.size());
    for (std::size_t i = 0; i < _unsettled.size(); ++i)
        if (!superseded[i]) covers.push_back({_unsettled[i].box, _unsettled[i].key, _unsettled[i].clear});
    for (const auto& write : tx._pending) covers.push_back({write.box, write.key, write.clear});
    // On the disk now: the writes of the boxes just synced, and every earlier
    // write to "settings", which reached its file before this journal did.
    {
        std::size_t i = 0;
        std::erase_if(_unsettled, [&](const UnsettledWrite& earlier) {
            return superseded[i++] != 0 ||
                   std::find(syncing.begin(), syncing.end(), earlier.box) != syncing.end();
        });
    }
    _unsettledBoxes.clear();
    for (const auto& earlier : _unsettled)
        if (std::find(_unsettledBoxes.begin(), _unsettledBoxes.end(), earlier.box) == _unsettledBoxes.end())
            _unsettledBoxes.push_back(earlier.box);
    _journalLive = true;
    _journalSettled = false;
    ++_journalGeneration;
    _liveJournal = std::move(written);
    _journalCovers = std::move(covers);
    for (const auto& write : tx._pending) _applyWrite(write);
    // The boxes are not synced here: a later commit syncs them with its
    // journal, which lists these writes again, and replaces this journal;
    // any other sync settles them first (_settle). The journal stays until
    // then: no file system orders the writeback of two files, so a deletion
    // in "settings" could reach the disk before these writes.
    for (std::size_t i = 0; i < tx._pending.size(); ++i) {
        const auto& write = tx._pending[i];
        _unsettled.push_back({write.box, write.key, write.clear, std::move(entries[i])});
        if (std::find(_unsettledBoxes.begin(), _unsettledBoxes.end(), write.box) == _unsettledBoxes.end())
            _unsettledBoxes.push_back(write.box);
    }
    // All it covers is in "settings", before the deletion: a power cut that
    // keeps the deletion keeps those writes too.
    if (_unsettledDataBoxes().empty()) _dropJournal();
}

void HiveDatabase::_dropJournal() {
    if (!_journalLive) return;
    try {
        _boxes.at(kSettingsBox)->remove(kJournalKey);
    } catch (const std::exception& error) {
        // Still live: the next journal replaces it, a settle tries again.
        logError(std::string(kLogPrefix) + "could not delete the transaction journal: " + error.what());
        return;
    }
    _journalLive = false;
    _journalSettled = false;
    _liveJournal.clear();
    _journalCovers.clear();
    ++_journalChanges;
    _journalDeletionUnsynced = true;
}

void HiveDatabase::_undoJournal(std::optional<std::string> previous) {
    auto& settings = *_boxes.at(kSettingsBox);
    _journalLive = false;
    try {
        if (previous)
            settings.put(kJournalKey, *previous);
        else
            settings.remove(kJournalKey);
        settings.flush();
    } catch (const std::exception& error) {
        // Once per failed commit, not at every retry.
        if (!_pendingUndo)
            logError(std::string(kLogPrefix) +
                     "could not undo a failed commit's journal, writes are refused until it is: " + error.what());
        _pendingUndo = std::move(previous);
        return;
    }
    _pendingUndo.reset();
    if (_undoRetryTimer) _undoRetryTimer->cancel();
    if (_undecidedCommit) _reportUndecided(std::exchange(_undoFailure, nullptr));
    if (previous) {
        _journalLive = true;
        _liveJournal = std::move(*previous);
    } else {
        _journalSettled = false;
        _liveJournal.clear();
        _journalCovers.clear();
    }
    _journalDeletionUnsynced = false;
}

void HiveDatabase::_retryUndo() {
    if (!_pendingUndo) return;
    auto previous = std::move(*_pendingUndo);
    _undoJournal(std::move(previous));
    if (_pendingUndo) throw StateError("The store refuses writes: a failed commit's journal could not be undone yet");
}

void HiveDatabase::_reportUndecided(std::exception_ptr error) {
    if (!_undecidedCommit) return;
    auto report = std::move(*_undecidedCommit);
    _undecidedCommit.reset();
    auto deliver = [report, error]() mutable { report.fail(error); };
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
    else
        deliver();
}

void HiveDatabase::_startUndoRetries() {
    if (!_releaseScheduler) return;
    // A fresh handle only here, never inside the timer's own callback.
    _undoRetryTimer = _releaseScheduler->every(kUndoRetryInterval, [this] {
        if (_undoRetryQueued || !_pendingUndo) return;
        _undoRetryQueued = true;
        auto retry = [this]() -> Task<> {
            _undoRetryQueued = false;
            if (!_pendingUndo) co_return;
            auto previous = std::move(*_pendingUndo);
            _undoJournal(std::move(previous));
        };
        startDetached(_serialize(std::move(retry)), std::string(kLogPrefix) + "undo retry");
    });
}

bool HiveDatabase::_overlapsLiveJournal(const StoreWrite& write) const {
    if (!_journalLive) return false;
    return std::any_of(_journalCovers.begin(), _journalCovers.end(), [&](const JournalCover& c) {
        return c.box == write.box && (c.clear || write.clear || c.key == write.key);
    });
}

void HiveDatabase::_syncBoxes(const std::vector<std::string>& names) {
    std::vector<Box*> boxes;
    for (const auto& name : names) boxes.push_back(_boxes.at(name).get());
    Box::flushTogether(boxes);
}

Completion<> HiveDatabase::_joinSyncRound() {
    auto& rounds = *_rounds;
    if (rounds.running) {
        if (!rounds.next) rounds.next.emplace();
        return *rounds.next;
    }
    Completion<> round;
    rounds.running = true;
    startDetached(_runSyncRounds(round), std::string(kLogPrefix) + "sync round");
    return round;
}

Task<> HiveDatabase::_runSyncRounds(Completion<> first) {
    const std::shared_ptr<SyncRounds> rounds = _rounds;
    const auto closed = [] { return std::make_exception_ptr(StateError("HiveDatabase closed during a sync")); };
    Completion<> round = std::move(first);
    for (;;) {
        std::exception_ptr failure;
        try {
            auto syncing = _syncRound();
            co_await std::move(syncing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!rounds->open) failure = closed();
        if (failure) {
            round.fail(failure);
        } else {
            round.complete();
        }
        // A waiter resumed just now may have closed the store.
        if (!rounds->open) {
            if (rounds->next) rounds->next->fail(closed());
            co_return;
        }
        if (!rounds->next) break;
        round = std::move(*rounds->next);
        rounds->next.reset();
    }
    rounds->running = false;
    const auto waiters = std::move(rounds->idleWaiters);
    rounds->idleWaiters.clear();
    for (const auto waiter : waiters) waiter.resume();
}

Task<> HiveDatabase::_syncRound() {
    const std::shared_ptr<SyncRounds> rounds = _rounds;
    _ensureOpen();
    // What _settle syncs, with "orders" among them: the unsettled boxes, then
    // "settings", which holds the journal's deletion, so a power cut in
    // between still finds the journal.
    std::vector<std::string> names = _unsettledDataBoxes();
    if (std::find(names.begin(), names.end(), kOrdersBox) == names.end()) names.push_back(kOrdersBox);
    const bool deletion = _journalDeletionUnsynced || !_unsettledBoxes.empty();
    const std::size_t settling = _unsettled.size();
    const std::uint64_t epoch = _unsettledEpoch;
    const std::uint64_t changes = _journalChanges;
    const std::uint64_t generation = _journalGeneration;
    const bool live = _journalLive;
    SyncStages stages(1);
    for (const auto& name : names) stages[0].push_back(_boxes.at(name)->syncTarget());
    if (deletion) {
        stages.emplace_back();
        stages[1].push_back(_boxes.at(kSettingsBox)->syncTarget());
    }
    auto syncing = _syncRunner ? _syncRunner(stages) : syncOffLoop(stages);
    co_await std::move(syncing);
    if (!rounds->open) co_return; // the caller fails the round
    for (const auto& stage : stages)
        for (const auto& target : stage) target.noteDurable();
    // A journal change made while the round ran waits for the next sync.
    if (deletion && _journalChanges == changes) _journalDeletionUnsynced = false;
    // Writes noted since the round began stay unsettled; a settle meanwhile
    // (a compaction's, a recovery's) has settled the ones it saw already.
    if (_unsettledEpoch != epoch) co_return;
    // No commit runs beside a round: every box write the live journal covers
    // was applied before it began, so it is on the disk now, unless the
    // journal took in a later write meanwhile.
    if (live && _journalLive && _journalGeneration == generation) _journalSettled = true;
    _unsettled.erase(_unsettled.begin(), _unsettled.begin() + static_cast<std::ptrdiff_t>(settling));
    _unsettledBoxes.clear();
    for (const auto& write : _unsettled)
        if (std::find(_unsettledBoxes.begin(), _unsettledBoxes.end(), write.box) == _unsettledBoxes.end())
            _unsettledBoxes.push_back(write.box);
}

void HiveDatabase::_syncJournalDeletion() {
    if (!_journalDeletionUnsynced) return;
    _boxes.at(kSettingsBox)->flush();
    _journalDeletionUnsynced = false;
}

std::vector<std::string> HiveDatabase::_unsettledDataBoxes() const {
    std::vector<std::string> names;
    for (const auto& name : _unsettledBoxes)
        if (name != kSettingsBox) names.push_back(name);
    return names;
}

void HiveDatabase::_settle() {
    // The journal leaves "settings" only after the other boxes are synced: a
    // power cut in between must still find it.
    const std::vector<std::string> syncing = _unsettledDataBoxes();
    if (!syncing.empty()) _syncBoxes(syncing);
    if (!_unsettledBoxes.empty()) _journalDeletionUnsynced = true;
    _forgetUnsettled();
    _dropJournal();
    _syncJournalDeletion();
}

void HiveDatabase::_forgetUnsettled() {
    ++_unsettledEpoch;
    _unsettled.clear();
    _unsettledBoxes.clear();
}

bool HiveDatabase::_supersedes(const StoreWrite& later, const UnsettledWrite& earlier) {
    return later.box == earlier.box && (later.clear || (!earlier.clear && later.key == earlier.key));
}

void HiveDatabase::_noteUnsettledOverlap(const StoreWrite& write) {
    const bool overlaps = std::any_of(_unsettled.begin(), _unsettled.end(), [&](const UnsettledWrite& u) {
        return u.box == write.box && (u.clear || write.clear || u.key == write.key);
    });
    const bool overlapsJournal = _overlapsLiveJournal(write);
    if (!overlaps && !overlapsJournal) return;
    std::string entry = write.journalEntryText();
    if (overlapsJournal && _journalSettled) {
        // Everything the journal covers is on the disk: it may go, so that
        // its replay cannot undo this write.
        _dropJournal();
    } else if (overlapsJournal) {
        if (_liveJournal.size() + entry.size() > kSettleJournalBytes) {
            _unsettled.push_back({write.box, write.key, write.clear, std::move(entry)});
            if (std::find(_unsettledBoxes.begin(), _unsettledBoxes.end(), write.box) == _unsettledBoxes.end())
                _unsettledBoxes.push_back(write.box);
            _settle();
            return;
        }
        // The live journal takes this write in after its own (not synced:
        // a killed process keeps it, a power cut keeps either journal, and
        // this write was promised nothing).
        std::string rewritten = _liveJournal;
        rewritten.pop_back();
        rewritten += ',';
        rewritten += entry;
        rewritten += ']';
        _boxes.at(kSettingsBox)->put(kJournalKey, rewritten);
        _liveJournal = std::move(rewritten);
        _journalCovers.push_back({write.box, write.key, write.clear});
        ++_journalGeneration;
        ++_journalChanges;
        _journalDeletionUnsynced = true;
    }
    _unsettled.push_back({write.box, write.key, write.clear, std::move(entry)});
    if (std::find(_unsettledBoxes.begin(), _unsettledBoxes.end(), write.box) == _unsettledBoxes.end())
        _unsettledBoxes.push_back(write.box);
    // Many overwrites between two commits would make the next journal large.
    std::size_t bytes = 0;
    for (const auto& earlier : _unsettled) bytes += earlier.entry.size();
    if (_unsettled.size() > kMaxUnsettledWrites || bytes > kMaxUnsettledJournalBytes) _settle();
}

void HiveDatabase::_recoverTransaction() {
    _ensureOpen();
    _retryUndo();
    auto& settings = *_boxes.at(kSettingsBox);
    const auto stored = settings.view(kJournalKey);
    if (!stored) return;
    // The last commit's own journal: decided and applied already.
    if (_journalLive && *stored == _liveJournal) return;
    const std::optional<std::string> text{std::string(*stored)};
    _journalLive = false;
    _journalSettled = false;
    _liveJournal.clear();
    _journalCovers.clear();
    const auto journal = parseBoundedJson<Json>(*text);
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
    // A journal left by a failed commit lists the unsettled writes too.
    for (const auto& name : _unsettledBoxes)
        if (std::find(touched.begin(), touched.end(), name) == touched.end()) touched.push_back(name);
    _syncBoxes(touched);
    _forgetUnsettled();
    // Applying the journal again gives the same boxes, so a crash before this
    // delete is repaired by the next recovery.
    settings.remove(kJournalKey);
    settings.flush();
    _journalDeletionUnsynced = false;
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
    co_await saveOrderDurably(id, order.dump());
}

Task<> HiveDatabase::saveOrderDurably(const std::string& id, std::string orderText) {
    auto applying = applyOrderDurably(id, std::move(orderText));
    const Completion<> synced = co_await std::move(applying);
    co_await synced.result();
}

Task<Completion<>> HiveDatabase::applyOrderDurably(const std::string& id, const Json& order) {
    // A coroutine: a value that cannot be dumped fails the task, not the call.
    co_return co_await applyOrderDurably(id, order.dump());
}

Task<Completion<>> HiveDatabase::applyOrderDurably(const std::string& id, std::string orderText) {
    StoreWrite write{kOrdersBox, id, std::move(orderText), false};
    _checkWrite(write);
    auto job = [this, write = std::move(write)]() -> Task<Completion<>> {
        _recoverTransaction();
        _applyWrite(write);
        // The last commit's boxes sync in the same round as the order, then
        // "settings": a live journal that would replay an older value of
        // this order has taken it in, or left, by then.
        _noteUnsettledOverlap(write);
        co_return _joinSyncRound();
    };
    auto queued = _serialize(std::move(job));
    co_return co_await std::move(queued);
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

void HiveDatabase::_compactInBackground(const std::string& name) {
    std::shared_ptr<Box::CompactionRun> run;
    try {
        run = box(name).beginCompaction();
    } catch (const std::exception& error) {
        // The write that asked for it has succeeded; the box stays as it is.
        logError("Box " + name + ": compaction failed: " + error.what());
        return;
    }
    if (run) startDetached(_finishCompaction(name, std::move(run)), std::string(kLogPrefix) + "compaction");
}

Task<> HiveDatabase::_finishCompaction(std::string name, std::shared_ptr<Box::CompactionRun> run) {
    const std::shared_ptr<SyncRounds> rounds = _rounds;
    std::string failure;
    try {
        auto copying = runOnThread(_compactionThreads[name], [run] { Box::copyCompaction(*run); });
        co_await std::move(copying);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!rounds->open) {
        Box::discardCompaction(*run);
        co_return;
    }
    if (!failure.empty()) {
        // A clear meanwhile cut the file it was copying: nothing went wrong.
        if (box(name).isCurrent(*run)) logError("Box " + name + ": compaction failed: " + failure);
        box(name).abandonCompaction(*run);
        co_return;
    }
    // In the queue: no write reaches the box between its last frames' copy
    // and the rename. A commit or round in flight needs nothing of it: the
    // journal stays in "settings", and a sync of the old file covers writes
    // that the compacted file holds synced.
    bool finished = false;
    auto finish = [this, rounds, name, run, &finished]() -> Task<> {
        if (!rounds->open) {
            Box::discardCompaction(*run);
            co_return;
        }
        try {
            finished = box(name).finishCompaction(*run);
        } catch (const std::exception& error) {
            logError("Box " + name + ": compaction failed: " + error.what());
        }
        co_return;
    };
    auto queued = _serialize(std::move(finish));
    co_await std::move(queued);
    if (!finished || !rounds->open) co_return;
    _heldReleases.push_back(std::move(run));
    _releaseDue();
}

void HiveDatabase::_releaseDue() {
    if (_releasing) return;
    const bool wait = _releaseScheduler && _compactionGate && _compactionGate();
    // While the gate is shut only the oldest past the bound go.
    std::size_t count = _heldReleases.size();
    if (wait) count = count > kMaxHeldReplacedFiles ? count - kMaxHeldReplacedFiles : 0;
    if (count > 0) {
        const auto end = _heldReleases.begin() + static_cast<std::ptrdiff_t>(count);
        std::vector<std::shared_ptr<Box::CompactionRun>> runs(std::make_move_iterator(_heldReleases.begin()),
                                                              std::make_move_iterator(end));
        _heldReleases.erase(_heldReleases.begin(), end);
        startDetached(_releaseOnThread(std::move(runs)), std::string(kLogPrefix) + "file release");
    }
    if (_heldReleases.empty()) {
        // Only stopped: this may run inside the timer's own callback.
        if (_releaseTimerRunning) _releaseTimer->cancel();
        _releaseTimerRunning = false;
        return;
    }
    if (_releaseTimerRunning) return;
    _releaseTimerRunning = true;
    _releaseTimer = _releaseScheduler->every(kHeldReleaseCheck, [this] { _releaseDue(); });
}

Task<> HiveDatabase::_releaseOnThread(std::vector<std::shared_ptr<Box::CompactionRun>> runs) {
    const std::shared_ptr<SyncRounds> rounds = _rounds;
    _releasing = true;
    auto releasing = runOnThread(_releaseThread, [runs] {
        for (const auto& run : runs) Box::releaseReplacedFile(*run);
    });
    co_await std::move(releasing);
    if (!rounds->open) co_return;
    _releasing = false;
    _releaseDue();
}

Task<> HiveDatabase::compactBox(std::string name) {
    auto job = [this, name = std::move(name)]() -> Task<> {
        co_await SyncRoundsIdle{_rounds.get()};
        _retryUndo();
        // The compacted file is synced: the last commit settles first.
        _settle();
        box(name).compact();
        co_return;
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
}

} // namespace kds
