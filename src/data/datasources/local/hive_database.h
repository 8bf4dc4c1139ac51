#pragma once
// The system's only door to the disk: four boxes, one write queue for every
// disk write, transactions that survive a crash through a journal, and typed
// access to settings, active orders and completed orders.
#include <chrono>
#include <coroutine>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/datasources/local/box/box.h"
#include "data/datasources/local/store_transaction.h"
#include "data/datasources/local/sync_off_loop.h"

namespace kds {

inline constexpr const char* kOrdersBox = "orders";
inline constexpr const char* kSettingsBox = "settings";
inline constexpr const char* kStatisticsBox = "statistics";
inline constexpr const char* kCompletedOrdersBox = "completed_orders";
inline constexpr const char* kJournalKey = "local_write_transaction";

class HiveDatabase {
public:
    using Json = nlohmann::ordered_json;

    HiveDatabase(std::filesystem::path home, const Clock& clock);
    ~HiveDatabase();
    HiveDatabase(const HiveDatabase&) = delete;
    HiveDatabase& operator=(const HiveDatabase&) = delete;

    // Opens the boxes, replays a leftover journal and runs the printed-ticket
    // migrations. A second call after success does nothing.
    Task<> init();
    // Compactions that a write starts by itself wait while `shouldWait`
    // answers true (within the box's bound): the printer emulation's intake
    // does not wait for one. With a scheduler, the file a background
    // compaction replaced is also emptied only once `shouldWait` answers
    // false (asked every kHeldReleaseCheck): freeing its blocks makes the
    // disk discard them, and every sync meanwhile waits behind that. At most
    // kMaxHeldReplacedFiles wait; the oldest goes at once when more come.
    // The scheduler also retries, every kUndoRetryInterval, the undo of a
    // failed commit that could not be undone at once (without one only the
    // next write retries it), and settles a commit's data-box writes once no
    // commit has followed it for kQuietSettleDelay and `shouldWait` answers
    // false: a sync round off the event loop, so that the next commit
    // journals and syncs its own writes only instead of carrying them. With
    // a scheduler, a compaction of "settings" that a commit's writes make due
    // runs in the queue just after that commit has been reported, not inside it.
    void setCompactionGate(std::function<bool()> shouldWait, Scheduler* scheduler = nullptr);
    static constexpr std::chrono::milliseconds kHeldReleaseCheck{20};
    static constexpr std::chrono::milliseconds kUndoRetryInterval{500};
    static constexpr std::chrono::milliseconds kQuietSettleDelay{100};
    static constexpr std::size_t kMaxHeldReplacedFiles = 4;
    // Replaced files still waiting for the gate (tests).
    std::size_t heldReplacedFileCount() const { return _heldReleases.size(); }
    // How a sync round's file syncs run (default syncOffLoop); tests hold a
    // round or fail it through their own.
    void setSyncRunner(SyncRunner runner) { _syncRunner = std::move(runner); }
    bool isInitialized() const { return _initialized; }

    // Runs `action(tx)` with all writes made through `tx` buffered, then commits
    // them together. With `outer` set the action joins that transaction. The
    // action must not wait for a write queued outside its scope after it began:
    // that write waits behind this transaction. A commit whose journal did not
    // reach the disk fails only once its undo is on the disk: until then it is
    // undecided, as if the process had died before answering, and a start
    // after a death meanwhile may still apply it. A store closed meanwhile
    // fails it with a StateError that says so.
    template <typename Action>
    auto transaction(Action action, StoreTransaction* outer = nullptr)
        -> std::invoke_result_t<Action, StoreTransaction&>;

    std::optional<Json> getSettings(const StoreTransaction* tx = nullptr) const;
    Task<> saveSettings(const Json& settings, StoreTransaction* tx = nullptr);
    std::optional<std::string> getSettingValue(const std::string& key, const StoreTransaction* tx = nullptr) const;
    Task<> saveSettingValue(const std::string& key, std::string value, StoreTransaction* tx = nullptr);
    Task<> deleteSettingValue(const std::string& key, StoreTransaction* tx = nullptr);

    // Active orders in key order. A stored value that is not a JSON object is
    // skipped with one log line and left as it is on disk.
    std::vector<Json> getAllOrders() const;
    Task<> saveOrder(const std::string& id, const Json& order, StoreTransaction* tx = nullptr);
    // A single write of an active order that is on the disk when this
    // completes (synced), for records acknowledged to their sender.
    Task<> saveOrderDurably(const std::string& id, const Json& order);
    // The same with the order's JSON text already written (orderJsonText).
    Task<> saveOrderDurably(const std::string& id, std::string orderText);
    // The same write, handed back once it is applied (in queue order: later
    // writes and reads see it): the handle completes once it is on the disk,
    // or fails with the sync's error (a StateError when the store closed
    // first). Durable writes applied while a sync round is in flight share
    // the next round, which runs off the event loop; the queue goes on
    // meanwhile.
    Task<Completion<>> applyOrderDurably(const std::string& id, const Json& order);
    Task<Completion<>> applyOrderDurably(const std::string& id, std::string orderText);
    Task<> deleteOrder(const std::string& id, StoreTransaction* tx = nullptr);
    Task<> saveCompletedOrder(const std::string& id, const Json& order, StoreTransaction* tx = nullptr);
    Task<> deleteCompletedOrder(const std::string& id, StoreTransaction* tx = nullptr);
    // The newest completed orders, newest first, at most `limit`.
    std::vector<Json> getCompletedOrders(std::size_t limit) const;
    // Completed-order retention: every completed order older than maxAge, then
    // the oldest past maxCount, deleted; the box is compacted when any went.
    Task<> cleanupOldCompletedOrders(std::chrono::microseconds maxAge, std::size_t maxCount);
    // The same lists with their storage keys, for callers that log a record
    // they cannot read.
    std::vector<std::pair<std::string, Json>> getAllOrderEntries() const;
    std::vector<std::pair<std::string, Json>> getCompletedOrderEntries(std::size_t limit) const;
    Task<> clearAllOrders(StoreTransaction* tx = nullptr);
    // A text under a key of any of the four boxes (none deletes it), for
    // tools and tests, and for orders whose JSON text is already written.
    Task<> writeValue(std::string box, std::string key, std::optional<std::string> value, StoreTransaction* tx = nullptr) {
        return _write(std::move(box), std::move(key), std::move(value), tx);
    }
    // Rewrites the box's data file with its live frames only, in the write queue.
    Task<> compactBox(std::string name);

    // One stored value as the lists above read it: a JSON object, or none
    // with one log line naming the box and the key.
    static std::optional<Json> decodeEntry(const std::string& box, const std::string& key, const std::string& text);
    // That log line, for readers that decode stored values themselves.
    static std::string unreadableValueLine(std::string_view box, std::string_view key);

    // The open box of that name (tests and diagnostics).
    Box& box(const std::string& name) const;
    const std::filesystem::path& home() const { return _home; }
    const Clock& clock() const { return _clock; }

private:
    // The order store sorts and retains completed orders by the same time.
    friend class OrderLocalDataSource;
    friend class HiveDatabaseTestPeer;

    // Completion time of a stored order in milliseconds since the epoch: an
    // integer "completedAt" is taken as milliseconds, a text is read as a date.
    static std::optional<std::int64_t> _parseCompletedAt(const Json& order);
    // The same read from a stored text without decoding the rest of it; false
    // when the text is not a readable object (which decodeEntry would log).
    // Safe on any thread.
    static bool _readCompletedAt(std::string_view text, std::optional<std::int64_t>& completedAt);
    Task<> _write(std::string box, std::optional<std::string> key, std::optional<std::string> value,
                  StoreTransaction* tx, bool clear = false);
    // ArgumentError for a write no box could store (unknown box, key over 255
    // bytes, text that is not UTF-8, a value too large for a frame).
    void _checkWrite(const StoreWrite& write) const;
    void _applyWrite(const StoreWrite& write);
    // The same, the box taking the value over.
    void _applyWrite(StoreWrite&& write);
    // A single write (not a commit's): applied, and noted for the next
    // journal when it overlaps an unsettled write or the live journal.
    void _applySingleWrite(StoreWrite&& write);
    // Whether `write` touches a key an unsettled write holds.
    bool _overlapsUnsettledWrite(const StoreWrite& write) const;
    void _recoverTransaction();
    // At init: a journal that damage in "settings" may have superseded
    // leaves without a replay (one log line).
    void _setAsideJournalBehindDamage();
    // At init: one log line for each order box whose file was empty.
    void _noteEmptyBoxFiles() const;
    // Journals the writes (with the earlier commits', whose boxes are not
    // synced yet), syncs that journal together with the boxes whose unsynced
    // writes have grown large, applies the writes and deletes the journal
    // without a sync of its own.
    // When the journal's write or sync fails and its undo cannot be made
    // durable at once, `undecided` is set before the error is thrown: the
    // caller reports that error only once the handle fails (with it, after a
    // durable undo).
    void _commit(StoreTransaction& tx, std::optional<Completion<>>& undecided);
    // Syncs the named boxes together (their waits overlap).
    void _syncBoxes(const std::vector<std::string>& names);
    // Group commit. A round syncs what _settle would, with "orders" among
    // the boxes, off the event loop: every write applied before it began is settled once it
    // completes. _joinSyncRound gives the round that covers the writes
    // applied so far: one starts at once when none is in flight; otherwise
    // the next, which starts when the one in flight ends.
    Completion<> _joinSyncRound();
    Task<> _runSyncRounds(Completion<> first);
    Task<> _syncRound();
    // Suspends while a round is in flight. A commit and a compaction wait
    // here: the round may be making an earlier journal's deletion durable,
    // and a new deletion must not reach the disk with it, before its boxes.
    // No round starts while they hold the queue.
    struct SyncRoundsIdle;
    // Before a later sync of another box: the journal's deletion reaches the
    // disk first, so a power cut can never replay that journal over it.
    void _syncJournalDeletion();
    // The last commit's boxes synced, then the journal's deletion: before any
    // sync other than a commit's own or a round's (a compaction, a recovery).
    void _settle();
    // The boxes other than "settings" that hold unsettled writes.
    std::vector<std::string> _unsettledDataBoxes() const;
    // A single write over a key the unsynced commit wrote (or the live
    // journal covers, `overlapsJournal`) joins the next journal, so that
    // journal's replay cannot undo it.
    void _noteUnsettledOverlap(const StoreWrite& write, bool overlapsJournal);
    // Also ends the round's claim on the writes it was settling (epoch).
    void _forgetUnsettled();
    // The last commit's journal leaves "settings" (a deletion frame, not
    // synced): only once every box it covers is synced, or when all it covers
    // is in "settings" before the deletion. A failed removal keeps it live.
    void _dropJournal();
    // A commit whose journal did not reach the disk puts back what stood
    // before it (the earlier live journal, or none) and syncs that. When even
    // that fails the store refuses every write until a later try succeeds
    // (the next write's, or the retry timer's): the failed journal must never
    // be replayed as if it had committed, and the commit is reported failed
    // only after that try.
    // With `replay` the text put back is a journal for recovery to replay
    // (a failed apply's undo), not the live one.
    void _undoJournal(std::optional<std::string> previous, bool replay = false);
    // The writes that put back what `write` replaces, read before it is applied.
    std::vector<StoreWrite> _writesUndoing(const StoreWrite& write) const;
    // A commit whose journal is on the disk but whose writes were applied
    // only in part (`applied` of them, with their `undo`): the journal is
    // replaced by one that undoes them, durably, and replayed; until that
    // replacement is durable the commit is undecided, as for a failed journal.
    // Called while the apply's failure is being handled.
    void _undoAppliedCommit(const std::vector<std::vector<StoreWrite>>& undo, std::size_t applied,
                            std::optional<Completion<>>& undecided);
    // Recovery right after such an undo; a failure leaves it to the next write.
    void _replayAfterUndo();
    // Undoes a pending failed commit's journal, if any: false while it still
    // cannot be undone.
    bool _tryPendingUndo();
    void _retryUndo();
    // Hands the failed commit's error to its caller, on the next turn of the
    // event loop (never inside the store call that made the undo durable).
    void _reportUndecided(std::exception_ptr error);
    void _startUndoRetries();
    // After a commit that left data-box writes unsettled: (re)starts the
    // quiet-settle delay (nothing without a scheduler).
    void _armQuietSettle();
    // In the queue: joins a sync round when writes are still unsettled, the
    // store is open and the gate is open; waits for it outside the queue.
    Task<> _settleQuietly();
    // The gate box `name` asks: for "settings" it also holds while a commit
    // applies its writes (see _compactSettingsAfterCommit).
    std::function<bool()> _gateOf(const std::string& name);
    // On the next turn of the event loop, in the queue: compacts "settings"
    // when due, as the commit that made it due would have done itself.
    void _compactSettingsAfterCommit();
    // Whether `write` touches a key the live journal would replay.
    bool _overlapsLiveJournal(const StoreWrite& write) const;
    std::optional<std::string> _read(const std::string& key, const StoreTransaction* tx) const;
    std::vector<std::pair<std::string, Json>> _decodedEntries(const std::string& boxName) const;
    // A compaction a put or delete of a data box started: copied and synced
    // off the event loop while the box takes writes, finished in the queue.
    // "settings" compacts in place, after a settle (its journal).
    void _compactInBackground(const std::string& name);
    Task<> _finishCompaction(std::string name, std::shared_ptr<Box::CompactionRun> run);
    void _ensureOpen() const;

    template <typename Job>
    auto _serialize(Job job) { return _queue.run(std::move(job)); }

    std::filesystem::path _home;
    const Clock& _clock;
    std::map<std::string, std::unique_ptr<Box>> _boxes;
    bool _initialized = false;
    // "settings" holds a change of the journal (its deletion, or the live
    // journal rewritten with a later write) that no sync has covered yet: the
    // next sync of the box "settings", after the boxes, makes it durable.
    bool _journalDeletionUnsynced = false;
    // Counts those changes: a round clears the flag only when none came after
    // the sync it ran.
    std::uint64_t _journalChanges = 0;
    // The last commit's journal stands in "settings" (unsynced box writes
    // rely on it): its text, what it covers, and whether every box it covers
    // has been synced since (then it may go without a sync first). A journal
    // found with other text is a leftover of a failed commit, which recovery
    // applies.
    bool _journalLive = false;
    bool _journalSettled = false;
    std::uint64_t _journalGeneration = 0;
    std::string _liveJournal;
    struct JournalCover {
        std::string box;
        std::optional<std::string> key;
        bool clear = false;
    };
    std::vector<JournalCover> _journalCovers;
    // Set while a failed commit's journal could not be undone: what to put
    // back (none: delete it). Every write is refused until that succeeds.
    std::optional<std::optional<std::string>> _pendingUndo;
    bool _pendingUndoReplays = false;
    // The caller of that commit waits on this; it fails with `_undoFailure`
    // once the undo is durable.
    std::optional<Completion<>> _undecidedCommit;
    std::exception_ptr _undoFailure;
    std::unique_ptr<TimerHandle> _undoRetryTimer;
    bool _undoRetryQueued = false;
    std::unique_ptr<TimerHandle> _quietSettleTimer;
    bool _quietSettleQueued = false;
    std::unique_ptr<TimerHandle> _settingsCompactionTimer;
    bool _settingsCompactionDeferred = false;
    bool _settingsCompactionQueued = false;
    // The writes of the last commit (and single writes over its keys since),
    // applied but with their boxes not synced: the journal on the disk lists
    // them, and the next commit's journal lists them again, so that commit
    // syncs those boxes in the same wait as its journal.
    struct UnsettledWrite {
        std::string box;
        std::optional<std::string> key;
        bool clear = false;
        std::string entry; // its journal entry
    };
    // True when `later`, applied after `earlier`, leaves nothing of it.
    static bool _supersedes(const StoreWrite& later, const UnsettledWrite& earlier);
    std::vector<UnsettledWrite> _unsettled;
    std::vector<std::string> _unsettledBoxes;
    // Counts _forgetUnsettled calls: a round that ends finds out whether the
    // unsettled writes it saw are still the first ones of the list.
    std::uint64_t _unsettledEpoch = 0;
    // The rounds' state, shared with a round in flight so that it outlives
    // the store: a round that ends after the store closed fails its waiters
    // and touches nothing else.
    struct SyncRounds {
        bool open = true;
        bool running = false;
        std::optional<Completion<>> next;
        // Queue jobs waiting for no round in flight (never resumed once closed).
        std::vector<std::coroutine_handle<>> idleWaiters;
    };
    std::shared_ptr<SyncRounds> _rounds = std::make_shared<SyncRounds>();
    SyncRunner _syncRunner;
    std::function<bool()> _compactionGate;
    // The copying threads of background compactions, by box, and the thread
    // that empties replaced files: joined before the store goes, so none
    // outlives the application it reports to.
    std::map<std::string, std::thread> _compactionThreads;
    std::thread _releaseThread;
    // The boxes an init reads off the event loop, handed back to it whole.
    struct OpenedBoxes {
        std::vector<std::string> names;        // to open, in this order
        std::vector<std::unique_ptr<Box>> boxes; // the first boxes.size() of them, open
        std::exception_ptr failure;             // why the next one did not open
    };
    // Reads the boxes at init; joined before the store goes.
    std::thread _openThread;
    // Replaced files waiting for the gate, oldest first.
    std::vector<std::shared_ptr<Box::CompactionRun>> _heldReleases;
    Scheduler* _releaseScheduler = nullptr;
    std::unique_ptr<TimerHandle> _releaseTimer;
    bool _releaseTimerRunning = false;
    bool _releasing = false;
    // Empties, on the release thread, the held files that may go now: all of
    // them once the gate is open. One release at a time, so that a new one
    // never waits on the loop for the thread.
    void _releaseDue();
    Task<> _releaseOnThread(std::vector<std::shared_ptr<Box::CompactionRun>> runs);
    SerialQueue _queue;
};

struct HiveDatabase::SyncRoundsIdle {
    SyncRounds* rounds;
    bool await_ready() const noexcept { return !rounds->running; }
    void await_suspend(std::coroutine_handle<> handle) { rounds->idleWaiters.push_back(handle); }
    void await_resume() const noexcept {}
};

template <typename Action>
auto HiveDatabase::transaction(Action action, StoreTransaction* outer)
    -> std::invoke_result_t<Action, StoreTransaction&> {
    using TaskType = std::invoke_result_t<Action, StoreTransaction&>;
    // A nested transaction joins the outer one: its writes commit with it.
    if (outer) co_return co_await action(*outer);
    std::optional<Completion<>> undecided;
    auto job = [this, action = std::move(action), &undecided]() mutable -> TaskType {
        _recoverTransaction();
        StoreTransaction tx;
        // An error from the action drops its pending writes: nothing is journalled.
        if constexpr (std::is_void_v<TaskResultT<TaskType>>) {
            co_await action(tx);
            co_await SyncRoundsIdle{_rounds.get()};
            _commit(tx, undecided);
        } else {
            auto result = co_await action(tx);
            co_await SyncRoundsIdle{_rounds.get()};
            _commit(tx, undecided);
            co_return result;
        }
    };
    // Named, not a temporary of the co_await expression: g++ 12 destroys such
    // temporaries twice.
    auto queued = _serialize(std::move(job));
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<TaskResultT<TaskType>>) {
            co_await std::move(queued);
            co_return;
        } else {
            co_return co_await std::move(queued);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Outside the queue, so that later writes can retry the undo meanwhile.
    if (undecided) co_await undecided->result();
    std::rethrow_exception(failure);
}

} // namespace kds
