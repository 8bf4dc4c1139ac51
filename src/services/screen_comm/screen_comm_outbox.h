#pragma once
// The persisted outbox of station commands: every command this station sends
// is numbered and stored here in the same store transaction as the order change
// that caused it, and stays until its target acknowledges it. On the receiving
// side it remembers, per sender and stream, the highest delivery number
// applied and the numbers below it not applied yet, so a repeated delivery is
// applied once and a command refused before a later one is still applied. It
// also keeps the running total of each item's quantity forwarded to each
// target.
//
// Stored form: one JSON object, as text under "screen_comm_outbox" in the
// settings box, rewritten whole on every change. Nothing stored reads as
// {"pending": [], "totals": {}}. Keys keep their places; the last five are
// appended when first needed; entries of the objects are not removed (but see
// "receivedSequences", "receivedGaps" and pruneTotals below):
//   "pending"           list of {"target": KDSScreen JSON as when added,
//                       "channel": channel name, "message": the command as it
//                       will be sent, delivery keys included}, in added order
//   "totals"            {forwarding key: total quantity forwarded}
//   "streamId"          UUID made when the first command is ever added
//   "sentSequences"     {target device id: last delivery number given}
//   "receivedSequences" {receipt key: highest delivery number applied}, in the
//                       order of their last change, at most 256 (a new
//                       stream beyond them leaves out the first)
//   "receivedGaps"      {receipt key: [mark, 16 lower-case hex digits]}: of
//                       the 64 numbers below the stream's mark (the
//                       "receivedSequences" value it was written with), those
//                       not applied, bit i (of the 64-bit value) standing
//                       for mark - 1 - i; only for the streams kept there
//                       that have such numbers; a mark that differs means
//                       none. Numbers further below count as applied.
//   "receivedCommands"  one text: the digests of the received commands
//                       applied, oldest first, at most 1024 (the oldest
//                       left out); each is 16 lower-case hex digits, the
//                       first 8 bytes of SHA-256 of the sender's id, LF and
//                       the command's "message_id"
// Forwarding key: compact JSON text of [target device id, payload.order.id,
// payload.item.id]. Delivery numbers count per target station across all
// channels, start at 1 and are never reused. A pending entry that could not
// be delivered for a long time while its target kept announcing carries
// "setAside": true after "message": it is kept but no longer delivered (at
// most 1000 such entries are kept, the oldest are dropped beyond). The
// totals of orders this station no longer holds are dropped by pruneTotals
// (the hourly cleanup), so the document does not grow for ever.
//
// Store access and the transaction scope: the outbox reaches the store only
// through three callbacks that carry the store
// transaction explicitly, as every store write in this system does:
//   read(tx)        the stored text or none; with tx set it sees that
//                   transaction's own pending writes
//   write(text, tx) stores the text, joining tx
//   transaction(action)  runs action(tx) in one store transaction and
//                   completes after it committed (HiveDatabase::transaction)
// A change runs its mutation, the caller's persist step and the document write
// inside one transaction, passing the same StoreTransaction& to the persist
// step, so the order writes made there and the outbox document are journalled
// and applied together. callbacksFor(db) builds the three for a HiveDatabase.
//
// Changes run one at a time through the change queue; a failed change fails
// its own caller only (nothing of it is stored) and the queue goes on.
// hasReceived and the readers do not wait for the queue.
//
// The last committed document is kept parsed in memory, so a commit does not
// decode the whole outbox again: a change works on a copy and the copy becomes
// the kept document only after its transaction committed. Each pending entry
// is kept as an immutable, shared record with its own JSON text, so a change
// copies only pointers to the entries it leaves alone and the stored text is
// put together from the kept texts instead of encoding every command again.
// Readers outside a transaction use the kept document; readers inside one read
// the store (which shows that transaction's own writes). The outbox must be the
// only writer of its key.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/serial_queue.h"
#include "core/async/task.h"
#include "data/datasources/local/store_transaction.h"
#include "data/models/kds_screen.h"
#include "services/screen_comm/screen_command_messages.h"

namespace kds {

class HiveDatabase;

inline constexpr const char* kScreenCommOutboxKey = "screen_comm_outbox";

class ScreenCommOutbox {
public:
    using Json = nlohmann::ordered_json;
    // The sender streams whose last applied number is kept.
    static constexpr std::size_t kMaxReceivedStreams = 256;
    // The numbers below a stream's mark whose commands may still come.
    static constexpr std::int64_t kReceivedGapWindow = 64;
    // The applied commands known by their message id.
    static constexpr std::size_t kMaxReceivedCommands = 1024;
    // The set-aside entries kept.
    static constexpr std::size_t kMaxSetAsideEntries = 1000;
    using ReadDocument = std::function<std::optional<std::string>(const StoreTransaction* tx)>;
    using WriteDocument = std::function<Task<>(std::string text, StoreTransaction* tx)>;
    using TransactionAction = std::function<Task<>(StoreTransaction& tx)>;
    using RunTransaction = std::function<Task<>(TransactionAction action)>;
    // Work that joins a change's transaction (the order writes).
    using PersistStep = std::function<Task<>(StoreTransaction& tx)>;

    struct Callbacks {
        ReadDocument read;
        WriteDocument write;
        RunTransaction transaction;
    };
    // The three callbacks on the settings box of `db` ("screen_comm_outbox").
    // `db` must outlive the outbox.
    static Callbacks callbacksFor(HiveDatabase& db);

    ScreenCommOutbox(ReadDocument read, WriteDocument write, RunTransaction transaction);
    explicit ScreenCommOutbox(Callbacks callbacks);
    ScreenCommOutbox(const ScreenCommOutbox&) = delete;
    ScreenCommOutbox& operator=(const ScreenCommOutbox&) = delete;

    // Numbers the commands in list order and stores them, with `persist` (when
    // given) in the same transaction. Also with an empty list: the document is
    // rewritten and the persist step runs in the transaction.
    Task<> addAll(std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands, PersistStep persist = {});
    Task<> add(KDSScreen target, ScreenCommSendCommand command);
    // Removes every pending entry whose message has this "message_id". A
    // pending entry of the same target with a lower delivery number (held
    // back while this one went through) gets a fresh number, so the target
    // does not take it for a repeat (it keeps its message id, by which the
    // target knows it if it was applied).
    Task<> acknowledge(std::string messageId);
    // Without a receipt just runs `persist` (no change, no transaction of its
    // own). With one, records its sequence (and its message id) together
    // with the persist step.
    Task<> commitReceived(std::optional<ScreenCommandReceipt> receipt, PersistStep persist);

    // Marks the pending entry with this "message_id" as set aside.
    Task<> setAside(std::string messageId);
    // Marks every pending entry with one of these ids as set aside, in one change.
    Task<> setAside(std::set<std::string> messageIds);
    // Drops the forwarding totals whose order id is not in `keptOrderIds`.
    Task<> pruneTotals(std::set<std::string> keptOrderIds);
    static bool isSetAside(const Json& entry);

    // True when a receipt is given and the stored number for its key is at
    // least its sequence (and that number was not passed over), or its
    // message id is among the applied commands'.
    bool hasReceived(const std::optional<ScreenCommandReceipt>& receipt, const StoreTransaction* tx = nullptr) const;
    // The "pending" list of the stored document.
    Json pendingEntries(const StoreTransaction* tx = nullptr) const;
    // The stored document, or the default one. A stored text that is not a
    // JSON object fails with FormatError.
    Json document(const StoreTransaction* tx = nullptr) const;
    // The committed pending entries without copying them; each stays valid
    // (and unchanged) while held, also across later changes.
    std::vector<std::shared_ptr<const Json>> pendingSnapshot() const;

private:
    // One pending entry and its compact JSON text, made once.
    struct PendingEntry {
        Json json;
        std::string text;
        explicit PendingEntry(Json entry) : json(std::move(entry)), text(json.dump()) {}
    };
    using PendingList = std::vector<std::shared_ptr<const PendingEntry>>;
    // The document split for cheap copies: `head` is the document with an
    // empty list under "pending" while `pending` (in order) holds the entries.
    // A stored "pending" that is not a list stays in `head` as it is.
    struct State {
        Json head;
        PendingList pending;
        Json document() const;
        std::string text() const;
        static State from(Json document);
    };
    using Mutation = std::function<void(State& state)>;
    Task<> _change(Mutation mutation, PersistStep persist);
    const State& _state() const;
    static void _renumberPassed(State& state, const std::string& deviceId, std::int64_t acknowledged);
    static void _number(State& state, const ScreenCommSendCommand& command, const KDSScreen& target);
    // The "receivedCommands" digest of a receipt with a message id.
    static std::optional<std::string> _commandDigest(const ScreenCommandReceipt& receipt);

    ReadDocument _read;
    WriteDocument _write;
    RunTransaction _transaction;
    SerialQueue _changes;
    // The last committed state (its entries immutable; a change replaces
    // them); none until first read.
    mutable std::optional<State> _committed;
};

} // namespace kds
