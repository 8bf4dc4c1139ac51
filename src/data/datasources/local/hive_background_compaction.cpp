// Background compaction of the data boxes: copied and synced off the event
// loop while the box takes writes, finished in the write queue; the replaced
// files are emptied on a thread of their own once the compaction gate opens.
// What a compaction writes: box/box_format.h.
#include "data/datasources/local/hive_database.h"

#include "core/async/off_loop.h"
#include "core/log.h"

namespace kds {

namespace {
constexpr const char* kLogPrefix = "HiveDatabase: ";
} // namespace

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
