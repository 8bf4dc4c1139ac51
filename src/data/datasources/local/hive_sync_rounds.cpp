// Sync rounds: durable order writes applied in the queue share one group
// sync off the event loop (the unsettled boxes, then "settings"), and the
// settles that sync the last commit's boxes before any other sync.
#include "data/datasources/local/hive_database.h"

#include <algorithm>

#include "core/errors.h"
#include "data/datasources/local/sync_off_loop.h"

namespace kds {

namespace {
constexpr const char* kLogPrefix = "HiveDatabase: ";
} // namespace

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
    // A file whose sync failed before is written anew from memory first (on
    // the loop, durable at once): a later sync would not cover what the
    // failed one dropped. "settings" only after the other boxes are on the
    // disk, so its journal's deletion never comes first.
    for (const auto& name : names) _boxes.at(name)->rewriteAfterFailedSync();
    Box& settings = *_boxes.at(kSettingsBox);
    const bool rewriteSettings = deletion && settings.syncFailed();
    SyncStages stages(1);
    for (const auto& name : names) stages[0].push_back(_boxes.at(name)->syncTarget());
    if (deletion && !rewriteSettings) {
        stages.emplace_back();
        stages[1].push_back(settings.syncTarget());
    }
    try {
        auto syncing = _syncRunner ? _syncRunner(stages) : syncOffLoop(stages);
        co_await std::move(syncing);
    } catch (...) {
        // Whichever file failed may have dropped its writes for good.
        if (rounds->open) {
            for (const auto& name : names) _boxes.at(name)->noteFailedSync();
            if (stages.size() > 1) settings.noteFailedSync();
        }
        throw;
    }
    if (!rounds->open) co_return; // the caller fails the round
    for (const auto& stage : stages)
        for (const auto& target : stage) target.noteDurable();
    if (rewriteSettings) settings.rewriteAfterFailedSync();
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

void HiveDatabase::_armQuietSettle() {
    if (!_releaseScheduler) return;
    // A fresh handle at every commit (never inside the timer's own callback):
    // the delay counts from the last one, so a burst of commits carries its
    // writes as before and only a pause settles them.
    _quietSettleTimer = _releaseScheduler->after(kQuietSettleDelay, [this] {
        if (_quietSettleQueued) return;
        _quietSettleQueued = true;
        startDetached(_settleQuietly(), std::string(kLogPrefix) + "settling after a commit");
    });
}

Task<> HiveDatabase::_settleQuietly() {
    const std::shared_ptr<SyncRounds> rounds = _rounds;
    std::optional<Completion<>> round;
    auto job = [this, &round]() -> Task<> {
        _quietSettleQueued = false;
        // Settled meanwhile (a round, a compaction's settle), or intake going
        // on, whose own rounds settle them; a failed commit's undo comes first.
        if (!_rounds->open || _pendingUndo || _unsettledDataBoxes().empty()) co_return;
        if (_compactionGate && _compactionGate()) co_return;
        _recoverTransaction();
        round = _joinSyncRound();
    };
    auto queued = _serialize(std::move(job));
    co_await std::move(queued);
    if (!round) co_return;
    try {
        co_await round->result();
    } catch (...) {
        // A failed round leaves the writes unsettled: the next commit carries
        // them. One that ended with the store is nothing to report.
        if (rounds->open) throw;
    }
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
    auto job = [this, write = std::move(write)]() mutable -> Task<Completion<>> {
        _recoverTransaction();
        // The last commit's boxes sync in the same round as the order, then
        // "settings": a live journal that would replay an older value of
        // this order has taken it in, or left, by then.
        _applySingleWrite(std::move(write));
        co_return _joinSyncRound();
    };
    auto queued = _serialize(std::move(job));
    co_return co_await std::move(queued);
}

} // namespace kds
