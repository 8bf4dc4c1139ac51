#pragma once
// The order engine: the single owner of the station's active orders.
//
// It keeps the board's orders in one ordered list, is the only writer of that
// list and of the stored orders (through OrderRepository), and announces every
// change on six broadcast streams, delivered queued after the emitting step:
//   ordersStream        the active list itself (a shared reference, not a copy)
//   orderAddedStream    an order that entered the list
//   orderUpdatedStream  the order that replaced one in the list
//   orderRemovedStream  the id of an order that left the list
//   itemUpdateStream    lines whose notes or content an update changed
//   summaryDeltaStream  items that appeared on or left the board
//
// Actions on orders run one at a time. Everything that reads the list, waits
// (store writes, outbox commits) and then writes the list runs as one turn of
// the action queue, so two actions never work from the same stale copy of an
// order: a tap on an item followed at once by a bump forwards each quantity
// once, and a bump followed at once by a tap cannot write the bumped order
// back into the active store. Each turn finds its order by id inside the
// turn. Outbox delivery, prints and sounds run after the turn, so a slow
// station or printer never holds up the board; so does the wait for a
// printed ticket's sync (_handleDurableNewOrder), so the next ticket is taken
// while the disk works. Code running inside a turn
// calls the unqueued cores (_handleNewOrder, _cleanupStaleActiveOrders,
// _removeOrderAt, _commitItemChange), never the queued entry points.
//
// Timers (injected Scheduler): the state tick every second and the storage
// cleanup every hour, both from init for the life of the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/completion.h"
#include "core/async/serial_queue.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "data/models/summary_delta_event.h"
#include "core/time/clock.h"
#include "core/time/second_beat.h"
#include "core/utils/peer_log_gate.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/repositories/order_repository.h"
#include "services/audio/audio_service.h"
#include "services/orders/kds_item_update_event.h"
#include "services/orders/order_cancel_reconciliation_service.h"
#include "services/orders/order_cleanup_service.h"
#include "services/orders/order_mutation_service.h"
#include "services/orders/order_item_state_service.h"
#include "services/orders/order_runtime_effects_service.h"
#include "services/orders/order_summary_event_service.h"
#include "services/orders/order_update_dispatch_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_communication_service.h"

namespace kds {

class OrderService {
public:
    using OrderList = std::vector<Order>;
    // What ordersStream carries: the engine's own list, read-only.
    using OrderListRef = std::shared_ptr<const OrderList>;

    // Thresholds when there are no settings yet.
    static constexpr int kDefaultLateMinutes = 15;
    static constexpr int kDefaultWarningMinutes = 10;
    static constexpr std::size_t kCompletedListLimit = 50;
    static constexpr std::size_t kCompletedLookupLimit = 100;
    static constexpr std::chrono::milliseconds kStateTickInterval = SecondBeat::kInterval;
    static constexpr std::chrono::milliseconds kCleanupInterval{3'600'000};
    // Completed-order retention: 72 hours, newest 100.
    static constexpr std::chrono::seconds kCompletedRetentionAge{259'200};
    static constexpr std::size_t kCompletedRetentionCount = 100;

    // Every collaborator must outlive the engine. Subscribes at once to the
    // point-of-sale link's new-order streams.
    OrderService(OrderRepository& repository, POSCommunicationService& pos, ScreenCommunicationService& screenComm,
                 AudioService& audio, PrinterService& printer, const Clock& clock, Scheduler& scheduler);
    OrderService(const OrderService&) = delete;
    OrderService& operator=(const OrderService&) = delete;

    // --- life -----------------------------------------------------------------
    // Storage cleanup, load and normalise the stored active orders in display
    // order, start the timers, report statistics. A storage failure ends init
    // with that failure before the timers start.
    Task<> init(KDSSettings settings);
    // New settings: thresholds apply from the next tick; sound and printer
    // switches at once.
    void updateSettings(KDSSettings settings);
    const std::optional<KDSSettings>& settings() const { return _settings; }

    // --- reads ----------------------------------------------------------------
    const OrderList& activeOrders() const { return *_activeOrders; }
    // The newest 50 completed orders, newest first (the recall list).
    std::vector<Order> getCompletedOrders() const;
    // Orders on the board that are not cancel tickets.
    std::int64_t activeOrderCount() const;
    // Of those, the ones whose state is late.
    std::int64_t lateOrderCount() const;
    // Mean time from receipt to completion of the items completed today
    // (local day) that took at most 12 hours; zero when there are none.
    std::chrono::seconds averageItemTime() const;

    Stream<OrderListRef>& ordersStream() { return _ordersStream; }
    Stream<Order>& orderAddedStream() { return _orderAddedStream; }
    Stream<Order>& orderUpdatedStream() { return _orderUpdatedStream; }
    Stream<std::string>& orderRemovedStream() { return _orderRemovedStream; }
    Stream<KdsItemUpdateEvent>& itemUpdateStream() { return _itemUpdateStream; }
    Stream<SummaryDeltaEvent>& summaryDeltaStream() { return _summaryDeltaStream; }

    // --- staff actions (an unknown order or item id does nothing) ------------
    Task<> startOrder(std::string orderId);
    Task<> bumpOrder(std::string orderId);
    // Fails with StateError("Order not found") when the id is not among the
    // newest 100 completed orders.
    Task<> recallOrder(std::string orderId);
    // Regular order: bump, then print the list `action` asks for. Cancel
    // ticket: removed and deleted, reported nowhere.
    Task<> closeOrderFromHeader(std::string orderId, HeaderTapAction action);
    Task<> toggleItemCompletion(std::string orderId, std::string itemId);
    // `quantity` limited to 0..the item's quantity.
    Task<> overrideItemRemainingQuantity(std::string orderId, std::string itemId, std::int64_t quantity);
    // Empties the active and the completed store and the board.
    Task<> clearAllOrders();

    // --- point-of-sale and printed tickets ------------------------------------
    // Intake without waiting for the store write; failures are logged.
    void handleNewOrder(Order order);
    // Intake that completes once the ticket is stored (or recognised as a
    // replay); a failing store write fails the call. With a point-of-sale
    // message id the ticket and the link's remembered ids are stored in one
    // store transaction (see _inPosMessage). Without one the ticket's turn
    // ends once its write is applied and the board has it: the next ticket
    // is taken while this one's sync runs (shared with the writes that come
    // meanwhile), and this completes, or fails, only after that sync.
    Task<> _handleDurableNewOrder(Order order, std::optional<std::string> messageId = std::nullopt);
    // A printer's job as the printer emulation hands it over: the durable
    // intake above, except that a job whose printed content (the whole text,
    // or the same picture) is that of an order stored from a print within
    // kPrintResendWindow of it, on the board or completed, is that ticket
    // sent again (a printing device repeats a job whose status it missed):
    // nothing is stored, announced, sounded or printed, and it completes once
    // that order is on the disk. Yields that order's id, or none when the job
    // was taken as a ticket.
    Task<std::optional<std::string>> handlePrintJob(Order order);
    static constexpr std::chrono::minutes kPrintResendWindow{15};

    // --- changes to orders already on the board ------------------------------
    // Each runs as one action turn and completes once its changes are stored;
    // a malformed payload or a failed write fails it (see the .cpp files).
    // An update is read and checked whole before its first step is stored: a
    // refused one stores nothing. With a message id, see _inPosMessage.
    Task<> handleOrderUpdate(nlohmann::ordered_json payload, std::optional<std::string> messageId = std::nullopt);
    Task<> handleOrderVoid(std::string posOrderId, std::optional<std::string> messageId = std::nullopt);

    // --- line identity, shared with the cancel and mutation rules and the ---
    // --- engine's file-local station and cancel helpers ----------------------
    // The identity key of a line within its combo group: its sync line id,
    // else its id, else its name, modifiers, notes and takeout flag.
    static std::string _itemKey(const OrderItem& item);
    // Same combo group and a shared identity (sync line ids and ids, trimmed,
    // compared crosswise); two lines with neither compare by item key.
    static bool _sameItemIdentity(const OrderItem& a, const OrderItem& b);
    // The trimmed text; none when absent or blank.
    static std::optional<std::string> _normalizeIdentity(const std::optional<std::string>& text);

private:
    friend class OrderServiceTestPeer;

    // --- cores shared with station command handling --------------------------
    // The bump of one order. local: this station's own bump (commands to the
    // next and prep/expo stations committed with it); otherwise a bump another
    // station reported, committed with `receivedCommand`'s receipt. Yields the
    // order as it was before the bump, or none when it was not on the board.
    Task<std::optional<Order>> _bumpOrderInternal(std::string orderId, bool local, bool printOutstanding = true,
                                                  std::optional<ScreenCommand> receivedCommand = std::nullopt);
    Task<> _recallOrderInternal(std::string orderId, bool local,
                                std::optional<ScreenCommand> receivedCommand = std::nullopt);

    // --- ticket intake rules --------------------------------------------------
    // The intake itself; runs inside an action turn (see the header comment).
    // `tx`: the running store transaction all its writes join (none: each
    // write on its own, durable ones synced). `syncs` (only without `tx`):
    // the durable writes are applied without waiting for their sync, whose
    // waits are added there for the caller to await after the turn.
    using TicketSyncs = std::vector<Completion<>>;
    Task<> _handleNewOrder(Order order, bool durable, bool emitBeforeSave = false, StoreTransaction* tx = nullptr,
                           TicketSyncs* syncs = nullptr);
    bool _isReplayOfCompletedTicket(const Order& ticket) const;
    // The order stored from a print whose printed content the printed job
    // `ticket` repeats within kPrintResendWindow (see handlePrintJob), and
    // whether it is on the board; none for any other ticket.
    struct RepeatedPrint {
        Order order;
        bool onBoard = false;
    };
    std::optional<RepeatedPrint> _repeatedPrint(const Order& ticket) const;
    // The orders made from a print that the board and the completed orders
    // hold, under a hash of their printed content, so that a job is compared
    // only with the orders that printed the same: each with how far the wall
    // clock read ahead of the steady one when this run first had it, which
    // takes a step of the wall clock out of the re-send window. Kept in step
    // where such an order enters the board; past kPrintedCardsBound the
    // entries of orders gone are dropped.
    struct PrintedCard {
        std::string id;
        std::int64_t wallAhead = 0;
    };
    static constexpr std::size_t kPrintedCardsBound = 4 * (OrderCleanupService::kMaxActiveOrders + kCompletedLookupLimit);
    void _notePrintedOrder(const Order& order);
    void _rebuildPrintedCards();
    // Microseconds the wall clock reads ahead of the steady clock.
    std::int64_t _wallAhead() const;
    // `posOrderId` is the ticket's normalized pos order id (_normalizeIdentity).
    static bool _sameCompletedTicketIdentity(const Order& completed, const Order& ticket,
                                             const std::optional<std::string>& posOrderId);
    static std::vector<OrderItem> _mergeIncomingItems(const std::vector<OrderItem>& existing,
                                                      const std::vector<OrderItem>& incoming);
    static std::vector<OrderItem> _incomingDeltaItems(const std::vector<OrderItem>& existing,
                                                      const std::vector<OrderItem>& incoming);
    static std::string _comboGroupKey(const OrderItem& item);
    static std::vector<std::string> _identityCandidates(const OrderItem& item);
    // The POS order id of an order: its posOrderId, else its id.
    static const std::string& _posOrderIdOf(const Order& order);

    // --- shared internals -----------------------------------------------------
    static bool _compareOrdersForDisplay(const Order& a, const Order& b);
    static bool _allItemsCompleted(const Order& order);
    // When every item of `previousOrder` was done and `updatedOrder` reopens
    // one, every item's receivedAt becomes `now` (the ticket's timer restarts).
    static Order _restartVisibleTicketTimingIfReopened(const Order& updatedOrder, const Order& previousOrder,
                                                       const KdsDateTime& now);
    OrderState _currentOrderState(const Order& order) const;
    void _updatePosStats();
    void _emitSummaryDelta(SummaryFlashKind kind, const std::vector<OrderItem>& items);
    // Removes orders beyond the cap of 250 (protected ids always stay) and,
    // with pruneByAge, orders created more than 18 hours ago: from the board's
    // list, or before the first load from `stored` (the stored active orders
    // the caller has just read) or else the store's.
    Task<> _cleanupStaleActiveOrders(std::set<std::string> protectedOrderIds = {}, bool pruneByAge = true,
                                     StoreTransaction* tx = nullptr, OrderList* stored = nullptr);
    // Its two halves: which of `candidates` go, each moved to the completed
    // orders (joining `tx`) with its line; then off the board and announced.
    Task<std::vector<std::string>> _moveStaleOrders(const OrderList& candidates,
                                                    const std::set<std::string>& protectedOrderIds, bool pruneByAge,
                                                    StoreTransaction* tx);
    void _takeOffBoard(const std::vector<std::string>& doomed);

    // Runs `job` (a callable returning Task<T>) as one action turn.
    template <typename Job>
    auto _serialized(Job job) {
        return _actionQueue.run(std::move(job));
    }

    // Intake paths.
    Task<> _mergeResend(Order existing, Order ticket, KdsDateTime fallbackReceivedAt, bool durable,
                        bool emitBeforeSave, bool addOn, StoreTransaction* tx, TicketSyncs* syncs);
    Task<> _appendNewOrder(Order ticket, bool durable, bool emitBeforeSave, StoreTransaction* tx, TicketSyncs* syncs);
    // A new order onto the board, then what the board, the sounds, the
    // printer and the capacity cleanup make of it.
    void _placeNewOrder(const Order& ticket);
    // `later`: after the commit of the message that placed it.
    Task<> _announceNewOrder(Order ticket, StoreTransaction* tx, bool later);
    // The announcement without the capacity cleanup.
    void _showNewOrder(const Order& ticket, bool later);
    Task<> _handleIncomingCancelTicket(Order ticket, bool durable, StoreTransaction* tx);
    // A durable write of an intake: joins `tx`, or a synced single write
    // (with `syncs`, applied and its sync's wait added there).
    Task<> _storeTicket(const Order& order, StoreTransaction* tx, TicketSyncs* syncs);
    // The durable intake; with `printJob` a repeated print is recognised
    // (handlePrintJob), and its order's id is yielded.
    Task<std::optional<std::string>> _takeDurableTicket(Order order, std::optional<std::string> messageId,
                                                        bool printJob);

    // Runs one point-of-sale message's work inside its action turn. With a
    // message id, every write of `work` and the link's remembered ids with
    // this id added share one store transaction, and the link remembers the
    // id once it committed; a failure stores nothing and puts the board back
    // as it was. Without one, `work` runs with its own writes.
    using PosMessageWork = std::function<Task<>(StoreTransaction* tx)>;
    // `ticket`: the message is one ticket (see _boardAfterCommit).
    Task<> _inPosMessage(std::optional<std::string> messageId, PosMessageWork work, bool ticket = false);
    // Puts `before` back on the board and announces the difference.
    void _restoreBoard(const OrderList& before);
    // While a message's transaction is being committed: what its intake
    // shows, sounds and prints, run once the commit succeeded (dropped when
    // it fails). None outside one; an intake outside one shows at once.
    using AfterCommit = std::vector<std::function<Task<>()>>;
    AfterCommit* _afterCommit = nullptr;
    // With _afterCommit: the message is one ticket, whose order also goes on
    // the board only once committed. An update's steps build on each other,
    // so what an earlier one puts on the board is there for the later ones
    // at once, and only its announcement waits.
    bool _boardAfterCommit = false;

    // Order updates, item removal, voids and void slips (inside a turn).
    struct AddOnSignature {
        std::string signature;
        KdsDateTime recordedAt;
        // Clock::steadyNow then: the re-send window is not moved by a step of
        // the wall clock.
        std::chrono::microseconds steadyAt{0};
    };
    // At most this many remembered add-ons; the map is first pruned of POS
    // orders gone from the board and the completed ones once it doubles,
    // from this many.
    static constexpr std::size_t kMaxAddOnSignatures = 512;
    static constexpr std::size_t kAddOnSignaturesPruneFloor = 64;
    // Records the add-on's signature and bounds the map: entries past their
    // window whose POS order is neither on the board nor among the completed
    // go, and beyond kMaxAddOnSignatures the oldest.
    void _rememberAddOnSignature(const std::string& posOrderId, AddOnSignature signature);
    void _pruneAddOnSignatures(std::chrono::microseconds steadyNow);
    // Sets (or, with none, removes) one entry, noted for the running message's undo.
    void _setAddOnSignature(const std::string& posOrderId, std::optional<AddOnSignature> signature);
    Task<> _applyOrderUpdate(nlohmann::ordered_json payload, StoreTransaction* tx);
    // Every check of an update, on a copy of the board, before its first step:
    // throws what a step would throw (a malformed entry, an item that cannot
    // be stored, an order beyond the order limits, an unmatched re-count).
    void _checkOrderUpdate(const OrderUpdateDispatchPlan& plan, const nlohmann::ordered_json& payload) const;
    Task<> _applyRushUpdate(std::string posOrderId, bool isRush, StoreTransaction* tx);
    Task<> _applyMetadataUpdate(std::string posOrderId, nlohmann::ordered_json metadata, StoreTransaction* tx);
    // What items added would make of a board: none when they are a re-send
    // to leave alone, else the add-on ticket or the merged base order.
    struct ItemsAddedPlan {
        ApplyItemsAddedResult result;
        std::string signature;
        KdsDateTime now;
        std::chrono::microseconds steadyNow{0};
    };
    std::optional<ItemsAddedPlan> _planItemsAdded(const OrderList& list, const std::string& posOrderId,
                                                  const std::vector<OrderItem>& items,
                                                  const nlohmann::ordered_json& payload,
                                                  std::optional<std::int64_t> sequence,
                                                  const nlohmann::ordered_json& metadata) const;
    Task<> _handleItemsAdded(std::string posOrderId, std::vector<OrderItem> items, nlohmann::ordered_json payload,
                             std::optional<std::int64_t> sequence, nlohmann::ordered_json metadata,
                             StoreTransaction* tx);
    // `order` with the notes (and, replacing, the content) of the matching
    // lines of `items`; none when no line matches. `matchedIds` gets the ids.
    static std::optional<Order> _withItemUpdates(const Order& order, const std::vector<OrderItem>& items,
                                                 bool replaceContent, std::vector<std::string>* matchedIds);
    Task<> _handleItemsNoteUpdated(std::string posOrderId, std::vector<OrderItem> items, bool replaceContent,
                                   StoreTransaction* tx);
    Task<> _handleItemsRemoved(std::string posOrderId, std::vector<nlohmann::ordered_json> entries,
                               StoreTransaction* tx);
    Task<> _handleItemsModified(std::string posOrderId, std::vector<nlohmann::ordered_json> entries,
                                StoreTransaction* tx);
    Task<> _commitCancelPass(OrderCancelReconciliationResult result, StoreTransaction* tx);
    static bool _itemsModifiedAlreadyApplied(const OrderList& list, const std::string& posOrderId,
                                             const std::vector<nlohmann::ordered_json>& entries);
    Task<> _applyOrderVoid(std::string posOrderId, StoreTransaction* tx);
    // Runs `persist` in `tx` when set, else in a transaction of its own.
    Task<> _commitPersist(ScreenCommunicationService::PersistStep persist, StoreTransaction* tx);
    Task<> _receiveCloverVoidSlip(Order slip, StoreTransaction* tx);
    std::vector<Order> _ordersForPosId(const std::string& posOrderId) const;
    Task<> _cleanupAfterStoredChange(std::set<std::string> protectedOrderIds, StoreTransaction* tx = nullptr);
    static Order _mergedAddOnOrder(const Order& existing, const Order& ticket, std::vector<OrderItem> items);
    static Order _mergedPlainOrder(const Order& existing, const Order& ticket, std::vector<OrderItem> items);

    // Staff action turns.
    Task<std::optional<Order>> _bumpTurn(std::string orderId, bool local, std::optional<ScreenCommand> receivedCommand);
    Task<bool> _recallTurn(std::string orderId, bool local, std::optional<ScreenCommand> receivedCommand);
    Task<> _startTurn(std::string orderId);
    Task<bool> _removeCancelTicketTurn(std::string orderId);
    Task<> _clearAllTurn();
    struct ItemChangeOutcome {
        Order order;
        OrderItemStateChange change;
    };
    Task<std::optional<ItemChangeOutcome>> _itemChangeTurn(std::string orderId, std::string itemId,
                                                           std::optional<std::int64_t> overrideQuantity);
    Task<> _commitItemChange(Order order, Order updatedOrder, OrderItemStateChange change);
    std::size_t _recalledOrderInsertIndex() const;
    Task<> _removeOrderAt(std::size_t index);
    Task<> _deliverOutbox();

    // Outbound station sends; `change` is the running commit's collector.
    Task<> _maybeSendForwardDelta(Order order, OrderItem item, std::int64_t delta, ScreenCommLocalChange* change);
    Task<> _sendForwardRemainingForOrder(std::string orderId, ScreenCommLocalChange* change);
    void _notifyForwardDelta(const Order& order, const OrderItem& item, std::int64_t delta);
    Task<> _sendPrepExpoStatus(Order order, OrderItem item, std::int64_t remainingQuantity, bool isCompleted,
                               ScreenCommLocalChange* change);

    // Commands from other stations (order_service_station.cpp).
    using ScreenSaveStep = std::function<Task<bool>(ScreenCommand command)>;
    void _subscribeStationCommands();
    void _handleItemCompleted(const ScreenCommand& command);
    void _handleOrderForward(const ScreenCommand& command);
    // One action turn for a command that counts as handled once published
    // (item completed, order forward): what makes it fail is logged through
    // _stationLog, as `label: error`.
    Task<> _runPushedCommand(std::function<Task<>()> job, std::string label);
    void _handleItemForwardUpdate(const ScreenCommand& command);
    void _handleItemStatus(const ScreenCommand& command);
    void _handleOrderSync(const ScreenCommand& command);
    void _handleOrderRecallFromScreen(const ScreenCommand& command);
    void _finishScreenWrite(ScreenCommand command, ScreenSaveStep save);
    Task<bool> _saveItemForwardUpdate(ScreenCommand command);
    Task<bool> _saveItemStatus(ScreenCommand command);
    Task<bool> _saveOrderSync(ScreenCommand command);
    Task<bool> _saveOrderRecallFromScreen(ScreenCommand command);
    // Drops the outbox's forwarding totals of orders no longer stored, active
    // or completed.
    Task<> _pruneForwardingTotals();

    // Tick, cleanup, statistics.
    void _stateTick();
    // `stored`: as for _cleanupStaleActiveOrders; `newestStored`, at start-up:
    // the latest time the stored orders carried before it.
    Task<> _runStorageCleanup(OrderList* stored = nullptr, std::optional<KdsDateTime> newestStored = std::nullopt);
    void _startCleanupRun();
    // The age rules and a clock put right (see the .cpp): a forward step of
    // the wall clock is not time passed. `_clockRest` holds the step seen
    // last and since when; each age rule leaves it out for as long as its
    // own age, and it is stored, so a restart within that keeps it.
    struct ClockRest {
        std::chrono::microseconds step{0};
        KdsDateTime since;
    };
    static constexpr const char* kClockRestKey = "order_clock_rest";
    // Seconds the wall clock may move against the steady one between two
    // looks before it counts as set: what time servers slew in an hour is
    // far less.
    static constexpr std::chrono::seconds kClockStepTolerance{60};
    // Looks at the clocks (each cleanup run): a forward step since the last
    // look starts a rest, stored.
    Task<> _watchClock();
    // What an age rule of `age` leaves out now: the rested step, or zero.
    std::chrono::microseconds _restedStep(std::chrono::microseconds age) const;
    void _loadClockRest();
    Task<> _startClockRest(std::chrono::microseconds step, bool whileRunning);
    std::optional<ClockRest> _clockRest;
    std::optional<std::int64_t> _lastWallAhead;
    OrderState _orderStateAt(const Order& order, const KdsDateTime& now) const;
    // The late and warning thresholds in minutes, from the settings.
    std::pair<int, int> _stateThresholds() const;
    std::optional<std::size_t> _indexOf(const std::string& orderId) const;
    void _emitOrders();
    std::optional<std::string> _deviceId() const;

    OrderRepository& _repository;
    POSCommunicationService& _pos;
    ScreenCommunicationService& _screenComm;
    AudioService& _audio;
    PrinterService& _printer;
    const Clock& _clock;
    Scheduler& _scheduler;

    const OrderItemStateService _itemStateService{};
    const OrderCleanupService _cleanupService{};
    const OrderSummaryEventService _summaryEventService{};
    OrderRuntimeEffectsService _runtimeEffectsService;

    Stream<OrderListRef> _ordersStream;
    Stream<Order> _orderAddedStream;
    Stream<Order> _orderUpdatedStream;
    Stream<std::string> _orderRemovedStream;
    Stream<KdsItemUpdateEvent> _itemUpdateStream;
    Stream<SummaryDeltaEvent> _summaryDeltaStream;

    std::shared_ptr<OrderList> _activeOrders = std::make_shared<OrderList>();
    // The state tick hears the scheduler's shared beat, with the board's clock.
    std::unique_ptr<SecondBeat::Listening> _stateBeat;
    std::unique_ptr<TimerHandle> _cleanupTimer;
    std::optional<KDSSettings> _settings;
    std::unordered_map<std::string, OrderState> _previousStates;
    // What the last full walk of the state tick saw. While the board holds
    // the very same records, the thresholds and the time's direction stand
    // and no order has reached its next threshold, another walk would find
    // nothing: the quiet beats skip it instead of touching every order.
    struct StateWalk {
        OrderList orders;
        KdsDateTime at;
        std::optional<KdsDateTime> until;
        std::pair<int, int> thresholds;
        std::size_t states = 0;
    };
    std::optional<StateWalk> _lastStateWalk;
    // The local day averageItemTime counted last, start and end: the
    // statistics run after every ticket, the day changes once a day.
    mutable std::optional<std::pair<KdsDateTime, KdsDateTime>> _statsDay;
    const OrderUpdateDispatchService _updateDispatchService{};
    const OrderCancelReconciliationService _cancelReconciliationService{};
    // The last unnumbered add-on of each POS order, for the re-send window.
    // Bounded as it grows (see _rememberAddOnSignature); while a message with
    // an id runs, _addOnSignatureUndo keeps the entries it changed as they
    // were, so a failed message puts them back without a copy of the map.
    std::unordered_map<std::string, AddOnSignature> _addOnSignatures;
    std::size_t _addOnSignaturesPruneAt = kAddOnSignaturesPruneFloor;
    using AddOnSignatureUndo = std::vector<std::pair<std::string, std::optional<AddOnSignature>>>;
    AddOnSignatureUndo* _addOnSignatureUndo = nullptr;
    SerialQueue _actionQueue;
    // The lines other stations' commands cause, per kind: a peer sending bad
    // commands as fast as it can cannot fill the log.
    PeerLogGate _stationLog;
    // The sync of the latest printed ticket's write (see _handleDurableNewOrder).
    std::optional<Completion<>> _lastTicketSync;
    std::unordered_map<std::uint64_t, std::vector<PrintedCard>> _printedCards;
    std::size_t _printedCardCount = 0;

    std::vector<Subscription> _subscriptions;
};

} // namespace kds
