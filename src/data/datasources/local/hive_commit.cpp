// Commit: a transaction's writes journalled in "settings", that journal
// synced with the boxes whose unsynced writes have grown large, the writes
// applied, and the journal kept until every box it covers is synced; a
// journal that did not reach the disk is undone before anything is reported.
// Journal form: store_transaction.h.
#include "data/datasources/local/hive_database.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/errors.h"
#include "core/log.h"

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
} // namespace

void HiveDatabase::_commit(StoreTransaction& tx, std::optional<Completion<>>& undecided) {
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
    _journalLive = true;
    _journalSettled = false;
    ++_journalGeneration;
    _liveJournal = std::move(written);
    _journalCovers = std::move(covers);
    // A compaction of "settings" these writes make due would rewrite and
    // sync the whole file before the caller hears of the commit: it follows.
    _settingsCompactionDeferred = _releaseScheduler != nullptr;
    // What each applied write replaced, while a later one could still fail.
    std::vector<std::vector<StoreWrite>> undo;
    std::size_t applied = 0;
    try {
        // The boxes take the values over: the journal entries are written already.
        for (auto& write : tx._pending) {
            // The last write undoes nothing: when it fails it left no trace.
            if (applied + 1 < tx._pending.size()) undo.push_back(_writesUndoing(write));
            _applyWrite(std::move(write));
            ++applied;
        }
    } catch (...) {
        _settingsCompactionDeferred = false;
        // On the disk, so decided, yet half applied (a full disk, say): it is
        // undone, durably, before it is reported failed.
        _undoAppliedCommit(undo, applied, undecided);
        throw;
    }
    _settingsCompactionDeferred = false;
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
    if (_releaseScheduler && _boxes.at(kSettingsBox)->compactionDue()) _compactSettingsAfterCommit();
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
    else _armQuietSettle();
}

std::vector<StoreWrite> HiveDatabase::_writesUndoing(const StoreWrite& write) const {
    const Box& box = *_boxes.at(write.box);
    std::vector<StoreWrite> undo;
    if (write.clear) {
        // A clear (of "orders", by the staff) is rare: every entry comes back.
        for (auto& [key, value] : box.entries()) undo.push_back({write.box, std::move(key), std::move(value), false});
    } else {
        undo.push_back({write.box, write.key, box.get(*write.key), false});
    }
    return undo;
}

void HiveDatabase::_undoAppliedCommit(const std::vector<std::vector<StoreWrite>>& undo, std::size_t applied,
                                      std::optional<Completion<>>& undecided) {
    // Its journal is replaced by one whose replay undoes it: the earlier
    // unsettled writes, which the journal before it covered (their boxes may
    // not be synced), then what each applied write replaced, newest first.
    // Written and synced before the failure is reported; recovery then
    // replays it, puts the boxes back and deletes it, so neither a later
    // commit nor a restart finds the commit half done.
    std::string journal = "[";
    for (const auto& earlier : _unsettled) {
        if (journal.size() > 1) journal += ',';
        journal += earlier.entry;
    }
    for (std::size_t i = std::min(applied, undo.size()); i-- > 0;) {
        for (const auto& write : undo[i]) {
            if (journal.size() > 1) journal += ',';
            journal += write.journalEntryText();
        }
    }
    journal += ']';
    std::optional<std::string> replacement;
    if (journal.size() > 2) replacement = std::move(journal);
    _journalLive = false;
    _journalSettled = false;
    _liveJournal.clear();
    _journalCovers.clear();
    std::string reason = "unknown error";
    try {
        throw; // the apply's failure, being handled by the caller
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
    }
    logError(std::string(kLogPrefix) + "a commit failed after its journal was stored and is undone: " + reason);
    _undoJournal(std::move(replacement), true);
    if (_pendingUndo) {
        // Not yet: a death before the undo is durable may still apply it.
        _undoFailure = std::current_exception();
        _undecidedCommit.emplace();
        undecided = *_undecidedCommit;
        _startUndoRetries();
        return;
    }
    _replayAfterUndo();
}

void HiveDatabase::_replayAfterUndo() {
    try {
        _recoverTransaction();
    } catch (const std::exception& error) {
        // The undoing journal stays: every write replays it first.
        logError(std::string(kLogPrefix) + "could not put back a failed commit's writes yet: " + error.what());
    }
}

void HiveDatabase::_compactSettingsAfterCommit() {
    if (_settingsCompactionQueued) return; // one is coming
    _settingsCompactionQueued = true;
    // A fresh handle only here, never inside the timer's own callback.
    _settingsCompactionTimer = _releaseScheduler->after(std::chrono::milliseconds(0), [this] {
        auto job = [this]() -> Task<> {
            _settingsCompactionQueued = false;
            // As before a commit: a round may be syncing the file being replaced.
            co_await SyncRoundsIdle{_rounds.get()};
            if (!_rounds->open || _pendingUndo) co_return;
            auto& settings = *_boxes.at(kSettingsBox);
            if (!settings.compactionDue()) co_return;
            try {
                settings.compact();
            } catch (const std::exception& error) {
                // Its commit has succeeded; the file stays as it is.
                logError("Box " + settings.name() + ": compaction failed: " + error.what());
            }
        };
        startDetached(_serialize(std::move(job)), std::string(kLogPrefix) + "compaction");
    });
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

void HiveDatabase::_undoJournal(std::optional<std::string> previous, bool replay) {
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
        _pendingUndoReplays = replay;
        return;
    }
    _pendingUndo.reset();
    _pendingUndoReplays = false;
    if (_undoRetryTimer) _undoRetryTimer->cancel();
    if (_undecidedCommit) _reportUndecided(std::exchange(_undoFailure, nullptr));
    if (previous && !replay) {
        _journalLive = true;
        _liveJournal = std::move(*previous);
    } else {
        _journalSettled = false;
        _liveJournal.clear();
        _journalCovers.clear();
    }
    _journalDeletionUnsynced = false;
}

bool HiveDatabase::_tryPendingUndo() {
    if (!_pendingUndo) return true;
    auto previous = std::move(*_pendingUndo);
    _undoJournal(std::move(previous), _pendingUndoReplays);
    return !_pendingUndo;
}

void HiveDatabase::_retryUndo() {
    if (!_tryPendingUndo())
        throw StateError("The store refuses writes: a failed commit's journal could not be undone yet");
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
            // An undoing journal is replayed at once, not at the next write.
            if (_tryPendingUndo()) _replayAfterUndo();
            co_return;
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

bool HiveDatabase::_supersedes(const StoreWrite& later, const UnsettledWrite& earlier) {
    return later.box == earlier.box && (later.clear || (!earlier.clear && later.key == earlier.key));
}

bool HiveDatabase::_overlapsUnsettledWrite(const StoreWrite& write) const {
    return std::any_of(_unsettled.begin(), _unsettled.end(), [&](const UnsettledWrite& u) {
        return u.box == write.box && (u.clear || write.clear || u.key == write.key);
    });
}

void HiveDatabase::_applySingleWrite(StoreWrite&& write) {
    // Applying changes nothing of the unsettled writes or the journal (no
    // box here runs a hook before its compaction), so whether this write must
    // join the next journal is known before: only then is its text still
    // needed after the box took it.
    const bool overlapsJournal = _overlapsLiveJournal(write);
    if (!overlapsJournal && !_overlapsUnsettledWrite(write)) {
        _applyWrite(std::move(write));
        return;
    }
    _applyWrite(write);
    _noteUnsettledOverlap(write, overlapsJournal);
}

void HiveDatabase::_noteUnsettledOverlap(const StoreWrite& write, bool overlapsJournal) {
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

} // namespace kds
