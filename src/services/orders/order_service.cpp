// The engine's core: wiring, start-up, the state tick, the storage cleanup,
// statistics and the helpers every operation shares.
#include "services/orders/order_service.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/async/off_loop.h"
#include "core/log.h"
#include "core/platform/memory_tuning.h"
#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"

namespace kds {

namespace {

int minutesSetting(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
}

// Local midnight of the day `now` falls on.
KdsDateTime localMidnight(const KdsDateTime& now) {
    const std::string text = now.toLocal().toIsoString();
    const auto at = text.find('T');
    if (at == std::string::npos) return now;
    return KdsDateTime::parse(std::string_view(text).substr(0, at)).value_or(now);
}

// The latest time the stored orders carry: the newest creation of an active
// order, the newest completion.
std::optional<KdsDateTime> newestStoredTime(const std::vector<Order>& active, const std::vector<Order>& newestCompleted) {
    std::optional<KdsDateTime> newest;
    const auto see = [&](const KdsDateTime& at) {
        if (!newest || at.isAfter(*newest)) newest = at;
    };
    for (const Order& order : active) see(order.createdAt());
    for (const Order& order : newestCompleted) {
        if (order.completedAt()) see(*order.completedAt());
    }
    return newest;
}

} // namespace

OrderService::OrderService(OrderRepository& repository, POSCommunicationService& pos,
                           ScreenCommunicationService& screenComm, AudioService& audio, PrinterService& printer,
                           const Clock& clock, Scheduler& scheduler)
    : _repository(repository), _pos(pos), _screenComm(screenComm), _audio(audio), _printer(printer), _clock(clock),
      _scheduler(scheduler), _runtimeEffectsService(audio, printer) {
    // With the engine listening on the inbound stream, every point-of-sale
    // order arrives there and is acknowledged only once stored.
    _subscriptions.push_back(_pos.inboundOrderStream().listen([this](const PosInboundOrder& record) {
        PosInboundOrder::Handler handler = [this, messageId = record.messageId()](const Order& order) {
            return _handleDurableNewOrder(order, messageId);
        };
        startDetached(record.processWith(std::move(handler)), "OrderService: inbound order");
    }));
    _subscriptions.push_back(_pos.newOrderStream().listen([this](const Order& order) { handleNewOrder(order); }));
    // Updates and voids: durable records are acknowledged once stored; the
    // plain streams (rush messages, no durable listener) are fire and forget.
    _subscriptions.push_back(_pos.inboundOrderUpdateStream().listen([this](const PosInboundOrderUpdate& record) {
        PosInboundOrderUpdate::Handler handler = [this, messageId = record.messageId()](
                                                     const nlohmann::ordered_json& payload) {
            return handleOrderUpdate(payload, messageId);
        };
        startDetached(record.processWith(std::move(handler)), "OrderService: inbound order update");
    }));
    _subscriptions.push_back(_pos.inboundOrderVoidStream().listen([this](const PosInboundOrderVoid& record) {
        PosInboundOrderVoid::Handler handler = [this, messageId = record.messageId()](const std::string& id) {
            return handleOrderVoid(id, messageId);
        };
        startDetached(record.processWith(std::move(handler)), "OrderService: inbound order void");
    }));
    _subscriptions.push_back(_pos.orderUpdateStream().listen([this](const nlohmann::ordered_json& payload) {
        startDetached(handleOrderUpdate(payload), "OrderService: order update");
    }));
    _subscriptions.push_back(_pos.orderVoidStream().listen(
        [this](const std::string& id) { startDetached(handleOrderVoid(id), "OrderService: order void"); }));

    _subscribeStationCommands();
}

// --- life -------------------------------------------------------------------

Task<> OrderService::init(KDSSettings settings) {
    _settings = settings;
    // The message ids the link acknowledged before the last stop, stored with
    // their messages' effects (the store is open by now; the link takes
    // messages only once the engine started).
    _pos.restoreSeenMessageIds([this](const std::string& key) { return _repository.getEngineRecord(key); });
    _runtimeEffectsService.applySettings(settings);
    _loadClockRest();
    _lastWallAhead.reset();

    // The stored orders are read and parsed once: a store at the order limits
    // holds a few hundred megabytes of them, and every read parses them all.
    OrderList storedOrders;
    if (_activeOrders->empty()) {
        // The storage cleanup trims that list instead of reading the store's;
        // the completed box's retention and the forwarding totals need no
        // parsed order.
        storedOrders = _repository.getActiveOrders();
        const auto newest = newestStoredTime(storedOrders, _repository.getCompletedOrders(1));
        co_await _runStorageCleanup(&storedOrders, newest);
    } else {
        // A board that has a list trims that one (and tells its listeners).
        co_await _runStorageCleanup();
        storedOrders = _repository.getActiveOrders();
    }

    if (_cleanupTimer) _cleanupTimer->cancel();
    _cleanupTimer = _scheduler.every(kCleanupInterval, [this] { _startCleanupRun(); });

    // Each order is replaced by its normalized form where it lies, so that
    // the parsed list is never held twice.
    std::size_t kept = 0;
    for (Order& stored : storedOrders) {
        try {
            Order normalized = _cleanupService.normalizeOrder(stored);
            storedOrders[kept++] = std::move(normalized);
        } catch (const ArgumentError& error) {
            // One unreadable quantity must not keep the station from starting;
            // the record stays stored as it is.
            logError("OrderService: skipping stored order " + stored.id() + ": " + error.what());
        }
    }
    storedOrders.erase(storedOrders.begin() + static_cast<std::ptrdiff_t>(kept), storedOrders.end());
    auto loaded = std::make_shared<OrderList>(std::move(storedOrders));
    std::stable_sort(loaded->begin(), loaded->end(), &OrderService::_compareOrdersForDisplay);
    _activeOrders = std::move(loaded);

    _rebuildPrintedCards();

    _previousStates.clear();
    const KdsDateTime now = _clock.now();
    for (const Order& order : *_activeOrders) {
        if (order.cancelState() == CancelState::none) _previousStates[order.id()] = _orderStateAt(order, now);
    }
    _emitOrders();

    _stateBeat.reset();
    _stateBeat = SecondBeat::listen(SecondBeat::shared(_scheduler), [this] { _stateTick(); });
    _updatePosStats();
}

void OrderService::updateSettings(KDSSettings settings) {
    _settings = std::move(settings);
    _runtimeEffectsService.applySettings(*_settings);
}

// --- tick -------------------------------------------------------------------

void OrderService::_stateTick() {
    const KdsDateTime now = _clock.now();
    const auto thresholds = _stateThresholds();
    const auto& [late, warning] = thresholds;
    const bool sameOrders = _lastStateWalk && sameRecords(*_activeOrders, _lastStateWalk->orders);
    if (sameOrders && _lastStateWalk->thresholds == thresholds && !now.isBefore(_lastStateWalk->at) &&
        (!_lastStateWalk->until || now.isBefore(*_lastStateWalk->until)) &&
        _lastStateWalk->states == _previousStates.size()) {
        return;
    }
    bool changed = false;
    std::optional<KdsDateTime> until;
    for (const Order& order : *_activeOrders) {
        if (order.cancelState() != CancelState::none) continue;
        const OrderState state = order.getState(now, late, warning);
        const auto next = order.nextStateChangeAt(now, late, warning);
        if (next && (!until || next->isBefore(*until))) until = next;
        auto found = _previousStates.find(order.id());
        std::optional<OrderState> previous;
        if (found != _previousStates.end()) {
            if (found->second == state) continue;
            previous = found->second;
            found->second = state;
        } else {
            _previousStates.emplace(order.id(), state);
        }
        startDetached(_runtimeEffectsService.playStateTransitionAlert(state, previous), "OrderService: alert");
        changed = true;
    }
    // The copies share the records, which keeps them alive: a new record
    // can never take the address of one remembered here. A change of the
    // board lets go of them (_emitOrders), so no replaced record outlives it.
    if (!sameOrders) _lastStateWalk = StateWalk{*_activeOrders, {}, {}, {}, 0};
    _lastStateWalk->at = now;
    _lastStateWalk->until = until;
    _lastStateWalk->thresholds = thresholds;
    _lastStateWalk->states = _previousStates.size();
    // Only states changed, not the board's records: the walk stays remembered.
    if (changed) _ordersStream.add(_activeOrders);
}

// --- cleanup ----------------------------------------------------------------

// Ages and a clock put right. A station whose clock was wrong (a reset PC
// reading 2020) stamps what it takes with that time; once the clock is put
// right, all of it looks years old. The age rules (18 hours on the board, 72
// hours among the completed) therefore leave a forward step of the clock out
// of every age for as long as the rule's own age after the step was seen,
// and then count as before. A step is seen two ways: while running, as the
// wall clock moving ahead of the steady clock between two cleanup runs; at
// start-up, as stored orders whose newest time is older than the completed
// retention (a clock put right while the station was off cannot be told
// from a station left off that long: the completed of its last service stay
// 72 hours more, and the board's 18 hours count as the stored times say,
// since what leaves the board goes to the completed orders). The rest is
// stored, so a restart within it keeps it. Counts (250 on the board, 100
// completed) hold throughout; a step back only makes orders look younger.
Task<> OrderService::_runStorageCleanup(OrderList* stored, std::optional<KdsDateTime> newestStored) {
    co_await _watchClock();
    auto trimming = _cleanupStaleActiveOrders(std::set<std::string>{}, true, nullptr, stored);
    co_await std::move(trimming);
    if (newestStored) {
        const std::chrono::microseconds unseen = _clock.now() - *newestStored;
        // Beyond a step already resting.
        if (unseen - _restedStep(kCompletedRetentionAge) > kCompletedRetentionAge) {
            co_await _startClockRest(unseen, false);
        }
    }
    co_await _repository.cleanupOldOrders(kCompletedRetentionAge + _restedStep(kCompletedRetentionAge),
                                          kCompletedRetentionCount);
    co_await _pruneForwardingTotals();
    // What the cleanup freed goes back to the system, on a pool thread and
    // without holding the turn: a station runs for weeks.
    runOffLoopDetached([] { returnFreedMemory(); }, "OrderService: returning freed memory");
}

std::int64_t OrderService::_wallAhead() const {
    return _clock.now().microsSinceEpoch() - _clock.steadyNow().count();
}

Task<> OrderService::_watchClock() {
    const std::int64_t ahead = _wallAhead();
    const std::optional<std::int64_t> last = std::exchange(_lastWallAhead, ahead);
    if (!last) co_return;
    const std::chrono::microseconds step(ahead - *last);
    if (step > kClockStepTolerance) {
        co_await _startClockRest(step, true);
    } else if (step < -kClockStepTolerance && _clockRest && _clockRest->step.count() > 0) {
        // Set back again (a step undone): less of it to leave out.
        _clockRest->step = std::max(std::chrono::microseconds::zero(), _clockRest->step + step);
    }
}

std::chrono::microseconds OrderService::_restedStep(std::chrono::microseconds age) const {
    if (!_clockRest) return std::chrono::microseconds::zero();
    const std::chrono::microseconds since = _clock.now() - _clockRest->since;
    return since < age ? _clockRest->step : std::chrono::microseconds::zero();
}

Task<> OrderService::_startClockRest(std::chrono::microseconds step, bool whileRunning) {
    // A step while the last one still rests adds to it.
    const std::chrono::microseconds total = whileRunning ? step + _restedStep(kCompletedRetentionAge) : step;
    const KdsDateTime now = _clock.now();
    _clockRest = ClockRest{total, now};
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(step).count()) + " s";
    logLine(whileRunning ? "OrderService: the clock was set forward by " + seconds +
                               ": the order cleanups leave that out of every age for 72 hours"
                         : "OrderService: the stored orders are " + seconds +
                               " older than the clock: the completed orders stay 72 hours more");
    nlohmann::ordered_json record;
    record["step"] = total.count();
    record["since"] = now.microsSinceEpoch();
    try {
        co_await _repository.saveEngineRecord(kClockRestKey, record.dump());
    } catch (...) {
        // The rest holds for this run; a restart counts the stored times.
        logError("OrderService: could not store the clock step: " + detail::describeException(std::current_exception()));
    }
}

void OrderService::_loadClockRest() {
    _clockRest.reset();
    const auto text = _repository.getEngineRecord(kClockRestKey);
    if (!text) return;
    try {
        const auto record = parseBoundedJsonOrThrow<nlohmann::ordered_json>(*text);
        if (record.is_object() && record.value("step", nlohmann::ordered_json()).is_number_integer() &&
            record.value("since", nlohmann::ordered_json()).is_number_integer()) {
            _clockRest = ClockRest{std::chrono::microseconds(record["step"].get<std::int64_t>()),
                                   KdsDateTime::fromMicrosSinceEpoch(record["since"].get<std::int64_t>())};
            return;
        }
    } catch (const std::exception&) {
    }
    logError("OrderService: ignoring an unreadable clock step record");
}

void OrderService::_startCleanupRun() {
    // A turn of its own, so that it never deletes an order an action is
    // about to write back.
    auto job = [this] { return _runStorageCleanup(); };
    startDetached(_serialized(std::move(job)), "OrderService: storage cleanup");
}

Task<> OrderService::_cleanupStaleActiveOrders(std::set<std::string> protectedOrderIds, bool pruneByAge,
                                               StoreTransaction* tx, OrderList* stored) {
    // The board's own list when it has one; the stored orders only before the
    // first load.
    OrderList read;
    if (_activeOrders->empty() && !stored) {
        read = _repository.getActiveOrders();
        stored = &read;
    }
    const OrderList& candidates = _activeOrders->empty() ? *stored : *_activeOrders;
    if (candidates.empty()) co_return;
    const std::vector<std::string> doomed = co_await _moveStaleOrders(candidates, protectedOrderIds, pruneByAge, tx);
    if (doomed.empty()) co_return;
    if (_activeOrders->empty()) {
        const std::set<std::string> gone(doomed.begin(), doomed.end());
        std::erase_if(*stored, [&](const Order& order) { return gone.count(order.id()) > 0; });
        for (const std::string& id : doomed) _previousStates.erase(id);
        co_return;
    }
    _takeOffBoard(doomed);
}

Task<std::vector<std::string>> OrderService::_moveStaleOrders(const OrderList& candidates,
                                                              const std::set<std::string>& protectedOrderIds,
                                                              bool pruneByAge, StoreTransaction* tx) {
    const KdsDateTime now = _clock.now();
    const std::chrono::microseconds staleAge = std::chrono::seconds(OrderCleanupService::kStaleOrderAgeSeconds);
    // A forward step of the clock seen lately is not counted as age.
    const KdsDateTime cutoff = now.add(-staleAge - _restedStep(staleAge));
    std::vector<std::string> doomed = _cleanupService.staleOrderIds(candidates, protectedOrderIds, pruneByAge, cutoff);
    if (doomed.empty()) co_return doomed;

    // Off the board, not destroyed: each goes to the completed orders as it
    // is, recallable under their retention, which counts from now. Nothing
    // tells other stations or the point of sale: it was not bumped.
    std::vector<Order> leaving;
    leaving.reserve(doomed.size());
    if (doomed.size() == 1) {
        // A ticket on a full board: one order goes.
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const Order& order) { return order.id() == doomed.front(); });
        leaving.push_back(_cleanupService.takenOffBoard(*found, now));
    } else {
        std::unordered_map<std::string_view, const Order*> byId;
        for (const Order& order : candidates) byId.emplace(order.id(), &order);
        for (const std::string& id : doomed) leaving.push_back(_cleanupService.takenOffBoard(*byId.at(id), now));
    }
    for (const Order& order : leaving) {
        const bool aged = pruneByAge && order.createdAt().isBefore(cutoff);
        co_await _repository.completeOrder(order, tx);
        logLine("OrderService: order " + order.id() + " moved to the completed orders: " +
                (aged ? std::string("created more than 18 hours ago")
                      : "the board holds " + std::to_string(OrderCleanupService::kMaxActiveOrders) + " orders"));
    }
    co_return doomed;
}

void OrderService::_takeOffBoard(const std::vector<std::string>& doomed) {
    for (const std::string& id : doomed) _previousStates.erase(id);
    const std::set<std::string> gone(doomed.begin(), doomed.end());
    const std::size_t before = _activeOrders->size();
    std::erase_if(*_activeOrders, [&](const Order& order) { return gone.count(order.id()) > 0; });
    if (_activeOrders->size() == before) return;
    for (const std::string& id : doomed) _orderRemovedStream.add(id);
    _emitOrders();
    _updatePosStats();
}

// --- point-of-sale messages ------------------------------------------------------

Task<> OrderService::_inPosMessage(std::optional<std::string> messageId, PosMessageWork work, bool ticket) {
    if (!messageId || trimText(*messageId).empty()) {
        auto running = work(nullptr);
        co_await std::move(running);
        co_return;
    }
    const OrderList before = *_activeOrders;
    // Kept flat: a copy of the map would make and free a node per order for
    // every message, and it is read back only when the message fails.
    const std::vector<std::pair<std::string, OrderState>> statesBefore(_previousStates.begin(),
                                                                        _previousStates.end());
    const PosMessageLedger::Records seen = _pos.seenMessageIdsRecordsWith(*messageId);
    ScreenCommunicationService::PersistStep persist = [this, &work, &seen](StoreTransaction& tx) -> Task<> {
        auto running = work(&tx);
        co_await std::move(running);
        for (const auto& [key, text] : seen) co_await _repository.saveEngineRecord(key, text, &tx);
    };
    AfterCommit afterCommit;
    _afterCommit = &afterCommit;
    _boardAfterCommit = ticket;
    AddOnSignatureUndo signaturesChanged;
    AddOnSignatureUndo* const outerUndo = std::exchange(_addOnSignatureUndo, &signaturesChanged);
    try {
        auto committing = _screenComm.commitLocalChange({}, std::move(persist));
        co_await std::move(committing);
    } catch (...) {
        _afterCommit = nullptr;
        _addOnSignatureUndo = outerUndo;
        // Nothing of the message is stored: neither may the board show it nor
        // a remembered add-on make its re-send look done.
        for (auto change = signaturesChanged.rbegin(); change != signaturesChanged.rend(); ++change) {
            if (change->second) _addOnSignatures.insert_or_assign(change->first, *change->second);
            else _addOnSignatures.erase(change->first);
        }
        _previousStates = decltype(_previousStates)(statesBefore.begin(), statesBefore.end());
        _restoreBoard(before);
        throw;
    }
    _afterCommit = nullptr;
    _addOnSignatureUndo = outerUndo;
    // Inside the turn, so the next message's record already holds this id.
    _pos.rememberMessageId(*messageId);
    for (const auto& step : afterCommit) {
        auto running = step();
        co_await std::move(running);
    }
}

void OrderService::_restoreBoard(const OrderList& before) {
    if (*_activeOrders == before) return;
    const OrderList after = *_activeOrders;
    *_activeOrders = before;
    const auto find = [](const OrderList& list, const std::string& id) -> const Order* {
        for (const Order& order : list) {
            if (order.id() == id) return &order;
        }
        return nullptr;
    };
    for (const Order& order : after) {
        if (!find(before, order.id())) _orderRemovedStream.add(order.id());
    }
    for (const Order& order : before) {
        const Order* now = find(after, order.id());
        if (!now) {
            _orderAddedStream.add(order);
        } else if (!(*now == order)) {
            _orderUpdatedStream.add(order);
        }
    }
    _emitOrders();
    _updatePosStats();
}

// --- statistics ---------------------------------------------------------------

std::vector<Order> OrderService::getCompletedOrders() const {
    return _repository.getCompletedOrders(kCompletedListLimit);
}

std::int64_t OrderService::activeOrderCount() const {
    return std::count_if(_activeOrders->begin(), _activeOrders->end(),
                         [](const Order& order) { return order.cancelState() == CancelState::none; });
}

std::int64_t OrderService::lateOrderCount() const {
    const KdsDateTime now = _clock.now();
    return std::count_if(_activeOrders->begin(), _activeOrders->end(), [&](const Order& order) {
        return order.cancelState() == CancelState::none && _orderStateAt(order, now) == OrderState::late;
    });
}

std::chrono::seconds OrderService::averageItemTime() const {
    const KdsDateTime now = _clock.now();
    const bool sameDay = _statsDay && !now.isBefore(_statsDay->first) && now.isBefore(_statsDay->second);
    const KdsDateTime dayStart = sameDay ? _statsDay->first : localMidnight(now);
    // The next local midnight: a day of 23 or 25 hours when the clocks change.
    const KdsDateTime dayEnd = sameDay ? _statsDay->second : localMidnight(dayStart.add(std::chrono::hours(36)));
    // Every instant of that day has the same midnights (a date beyond what
    // localMidnight can read falls back to `now` itself and is not kept).
    if (!sameDay && dayStart.isBefore(now) && now.isBefore(dayEnd)) _statsDay.emplace(dayStart, dayEnd);
    constexpr auto kLongest = std::chrono::hours(12);

    std::int64_t totalSeconds = 0;
    std::int64_t counted = 0;
    auto visit = [&](const Order& order) {
        for (const Order::DoneItemTime& done : order.doneItemTimes()) {
            if (done.finishedAt.isBefore(dayStart) || !done.finishedAt.isBefore(dayEnd)) continue;
            if (done.took < std::chrono::microseconds::zero() || done.took > kLongest) continue;
            totalSeconds += std::chrono::duration_cast<std::chrono::seconds>(done.took).count();
            ++counted;
        }
    };
    for (const Order& order : _repository.getCompletedOrders(kCompletedListLimit)) visit(order);
    for (const Order& order : *_activeOrders) visit(order);
    if (counted == 0) return std::chrono::seconds::zero();
    return std::chrono::seconds(totalSeconds / counted);
}

void OrderService::_updatePosStats() {
    _pos.updateStats(activeOrderCount(), averageItemTime().count(), lateOrderCount());
}

// --- shared helpers -------------------------------------------------------------

bool OrderService::_compareOrdersForDisplay(const Order& a, const Order& b) {
    const int byStart = a.timingStartAt().compareInstant(b.timingStartAt());
    if (byStart != 0) return byStart < 0;
    const int byCreated = a.createdAt().compareInstant(b.createdAt());
    if (byCreated != 0) return byCreated < 0;
    if (a.orderNumber() != b.orderNumber()) return a.orderNumber() < b.orderNumber();
    return a.id() < b.id();
}

bool OrderService::_allItemsCompleted(const Order& order) {
    if (order.items().empty()) return false;
    return std::all_of(order.items().begin(), order.items().end(),
                       [](const OrderItem& item) { return item.effectiveRemainingQuantity() == 0; });
}

Order OrderService::_restartVisibleTicketTimingIfReopened(const Order& updatedOrder, const Order& previousOrder,
                                                          const KdsDateTime& now) {
    if (!_allItemsCompleted(previousOrder) || _allItemsCompleted(updatedOrder)) return updatedOrder;
    return updatedOrder.copyWith([&](Order::Fields& f) {
        for (OrderItem& item : f.items) item = item.copyWith([&](OrderItem::Fields& i) { i.receivedAt = now; });
    });
}

OrderState OrderService::_currentOrderState(const Order& order) const { return _orderStateAt(order, _clock.now()); }

OrderState OrderService::_orderStateAt(const Order& order, const KdsDateTime& now) const {
    const auto [late, warning] = _stateThresholds();
    return order.getState(now, late, warning);
}

std::pair<int, int> OrderService::_stateThresholds() const {
    if (!_settings) return {kDefaultLateMinutes, kDefaultWarningMinutes};
    return {minutesSetting(_settings->lateThresholdMinutes()), minutesSetting(_settings->warningThresholdMinutes())};
}

void OrderService::_emitSummaryDelta(SummaryFlashKind kind, const std::vector<OrderItem>& items) {
    if (auto event = _summaryEventService.buildSummaryDeltaPayload(kind, items)) _summaryDeltaStream.add(*event);
}

std::optional<std::size_t> OrderService::_indexOf(const std::string& orderId) const {
    for (std::size_t i = 0; i < _activeOrders->size(); ++i) {
        if ((*_activeOrders)[i].id() == orderId) return i;
    }
    return std::nullopt;
}

void OrderService::_emitOrders() {
    // The board changed: the next beat walks it, and the records the last
    // walk kept are let go now rather than at that beat.
    _lastStateWalk.reset();
    _ordersStream.add(_activeOrders);
}

std::optional<std::string> OrderService::_deviceId() const {
    if (!_settings) return std::nullopt;
    return _settings->deviceId();
}

Task<> OrderService::_deliverOutbox() {
    auto delivering = _screenComm.deliverPending();
    co_await std::move(delivering);
}

} // namespace kds
