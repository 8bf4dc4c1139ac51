/*
 * Ties station discovery, the persisted outbox, the socket sender and the command server into one
 * link. A send builds its command from a snapshot of mode, switches and targets, resolves the
 * station, then either joins the caller's open change or is stored alone and starts delivery.
 * Delivery is one shared run, begun by start, a stored command, a device list from discovery or a
 * direct deliverPending. Received commands come back from the order engine through
 * commitReceivedChange or processReceivedCommand, which tie the change to its receipt. The
 * coroutines share the members without locks, so the order of steps around a co_await matters.
 */
#include "services/screen_comm/screen_communication_service.h"

#include <QHostAddress>

#include <algorithm>

#include "core/log.h"
#include "core/utils/text_normalize.h"

namespace kds {
namespace {

std::string describe(std::exception_ptr error) { return detail::describeException(error); }

// The result points into `stations`, so it is valid only as long as that vector is neither changed
// nor destroyed; nullptr means the id is not listed.
const KDSScreen* findStation(const std::vector<KDSScreen>& stations, const std::string& deviceId) {
    for (const auto& station : stations) {
        if (station.deviceId() == deviceId) return &station;
    }
    return nullptr;
}

// What discovery announces when a channel's station changes.
UDPDiscoveryDeviceInfo announcedTarget(ScreenCommSendChannel channel, const std::optional<KDSScreen>& screen) {
    // Only the given channel's pair of fields is filled. The clear flag tells a removed target
    // apart from a field merely left unset: prepExpo without a screen gives an empty
    // prepExpoTargetDevice and clearPrepExpoTargetDevice true, while with a screen the id is set
    // and the flag is false.
    UDPDiscoveryDeviceInfo info;
    std::optional<std::string> id;
    if (screen) id = screen->deviceId();
    switch (channel) {
    case ScreenCommSendChannel::target:
        info.targetDevice = id;
        info.clearTargetDevice = !id;
        break;
    case ScreenCommSendChannel::prepExpo:
        info.prepExpoTargetDevice = id;
        info.clearPrepExpoTargetDevice = !id;
        break;
    case ScreenCommSendChannel::sendToNext:
        info.sendToNextTargetDevice = id;
        info.clearSendToNextTargetDevice = !id;
        break;
    }
    return info;
}

} // namespace

// Shared by the run and by each caller waiting for it. The waiters hold their own shared_ptr, so
// `done` stays alive after _deliveryInFlight has been reset.
struct ScreenCommunicationService::DeliveryRun {
    Completion<> done;
};

ScreenCommunicationService::ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox)
    : ScreenCommunicationService(discovery, outbox, processClock()) {}

// Leaves the device id empty, so commands carry a null source id until start or
// updateStationIdentity supplies one.
ScreenCommunicationService::ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox,
                                                       const Clock& clock)
    : ScreenCommunicationService(discovery, outbox, clock, processScheduler(), std::nullopt) {}

ScreenCommunicationService::ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox,
                                                       const Clock& clock, Scheduler& scheduler,
                                                       std::optional<std::string> deviceId)
    : _discovery(discovery), _outbox(outbox), _clock(clock), _scheduler(scheduler), _outbound(clock),
      _socket(scheduler), _deviceId(std::move(deviceId)) {
    _dispatch = [this](KDSScreen destination, ScreenCommSendChannel channel, Json message) {
        return _dispatchOverSocket(std::move(destination), channel, std::move(message));
    };
    // The callback uses `this`. The subscription is the last member declared and is therefore
    // destroyed first, before the stream, socket and maps that _onDevices works on; keep it last.
    _devicesSubscription =
        _discovery.devicesStream().listen([this](const std::vector<KDSScreen>& devices) { _onDevices(devices); });
}

ScreenCommunicationService::~ScreenCommunicationService() = default;

// --- life and identity -------------------------------------------------------

Task<bool> ScreenCommunicationService::start(ScreenCommStartOptions options) {
    // Identity and switches are set before the first co_await, so a command built while discovery
    // is still starting already carries the right source id and follows the right channel rules.
    // The mode goes back to disabled, so setCommMode has to be called after start, not before it.
    _deviceId = options.deviceId;
    _mode = ScreenCommMode::disabled;
    _prepExpoEnabled = options.prepExpoEnabled;
    _sendToNextEnabled = options.sendToNextEnabled;
    _multiClearEnabled = options.multiClearEnabled;
    // The settings name the targets before discovery has heard of them.
    if (options.prepExpoTargetScreenId && !prepExpoTarget()) {
        // A station that is already selected takes precedence over the id from the settings; the
        // id is awaited only while the channel has no station.
        awaitTarget(ScreenCommSendChannel::prepExpo, options.prepExpoTargetScreenId);
    }
    if (options.sendToNextTargetScreenId && !sendToNextTarget()) {
        awaitTarget(ScreenCommSendChannel::sendToNext, options.sendToNextTargetScreenId);
    }

    UDPDiscoveryStartOptions discoveryOptions;
    discoveryOptions.commMode = std::string(toJsonName(ScreenCommMode::disabled));
    discoveryOptions.commPort = options.commPort;
    discoveryOptions.deviceId = options.deviceId;
    discoveryOptions.stationName = options.stationName;
    discoveryOptions.prepExpoEnabled = options.prepExpoEnabled;
    discoveryOptions.sendToNextEnabled = options.sendToNextEnabled;
    discoveryOptions.multiClearEnabled = options.multiClearEnabled;
    discoveryOptions.prepExpoTargetDevice = options.prepExpoTargetScreenId;
    discoveryOptions.sendToNextTargetDevice = options.sendToNextTargetScreenId;
    auto discovering = _discovery.start(std::move(discoveryOptions));
    const bool discoveryStarted = co_await std::move(discovering);

    // There is no early return when discovery failed: the listener is opened and pending commands
    // are tried anyway, and the failure shows only in the result.
    const bool serverStarted = _startCommandServer(options.commPort);

    // start completes only once this delivery run has ended, so its duration includes the attempts
    // made in that run. A run already begun by a device list is joined.
    auto delivering = deliverPending();
    co_await std::move(delivering);
    co_return discoveryStarted && serverStarted;
}

// A repeated start keeps the listener it has, along with its port, even when `commPort` differs.
bool ScreenCommunicationService::_startCommandServer(std::int64_t commPort) {
    if (_server) return true;
    // Held locally until listen succeeds, so a failure leaves _server null and a later start can
    // try again. The acknowledgement callback reads _deviceId when it is called, so it follows a
    // later change of identity.
    auto server = std::make_unique<ScreenCommCommandServer>(
        _scheduler, [this](Json message) { return handleReceivedMessage(std::move(message)); },
        [this](const Json& messageId) { return _outbound.buildAck(_deviceId, messageId); });
    std::string error;
    // Checked before the cast to quint16, which would wrap: 65536 would become 0 and silently pick
    // some free port. 0 itself is allowed and does so on purpose.
    if (commPort < 0 || commPort > 65535) {
        error = "invalid port " + std::to_string(commPort);
    } else if (server->listen(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(commPort), error)) {
        _server = std::move(server);
        // Asks the server for the port, because with `commPort` 0 the bound port differs from the
        // requested one.
        logLine("ScreenCommunicationService: Listening on port " + std::to_string(_server->port()));
        return true;
    }
    logError("ScreenCommunicationService: Failed to start server: " + error);
    return false;
}

void ScreenCommunicationService::updateStationName(std::string stationName) {
    UDPDiscoveryDeviceInfo info;
    info.stationName = std::move(stationName);
    _discovery.updateDeviceInfo(info);
}

void ScreenCommunicationService::updateStationIdentity(std::string deviceId, std::string stationName) {
    const std::string id(trimText(deviceId));
    const std::string name(trimText(stationName));
    // Both or neither: id " a1 " with a blank name changes nothing, not even the id.
    if (id.empty() || name.empty()) return;
    _deviceId = id;
    UDPDiscoveryDeviceInfo info;
    info.deviceId = id;
    info.stationName = name;
    _discovery.updateDeviceInfo(info);
}

// --- mode, switches, targets -------------------------------------------------

void ScreenCommunicationService::setCommMode(ScreenCommMode mode) {
    // Affects only commands built from now on; a command already queued keeps the channel and
    // station chosen when it was sent. The same holds for the three switches below.
    _mode = mode;
    UDPDiscoveryDeviceInfo info;
    info.commMode = std::string(toJsonName(mode));
    _discovery.updateDeviceInfo(info);
}

void ScreenCommunicationService::setPrepExpoEnabled(bool enabled) {
    _prepExpoEnabled = enabled;
    UDPDiscoveryDeviceInfo info;
    info.prepExpoEnabled = enabled;
    _discovery.updateDeviceInfo(info);
}

void ScreenCommunicationService::setSendToNextEnabled(bool enabled) {
    _sendToNextEnabled = enabled;
    UDPDiscoveryDeviceInfo info;
    info.sendToNextEnabled = enabled;
    _discovery.updateDeviceInfo(info);
}

void ScreenCommunicationService::setMultiClearEnabled(bool enabled) {
    _multiClearEnabled = enabled;
    UDPDiscoveryDeviceInfo info;
    info.multiClearEnabled = enabled;
    _discovery.updateDeviceInfo(info);
}

void ScreenCommunicationService::setTarget(ScreenCommSendChannel channel, std::optional<KDSScreen> screen) {
    // Must come before the move of `screen` below, since the announcement reads its id.
    _discovery.updateDeviceInfo(announcedTarget(channel, screen));
    // Cleared even when `screen` is none. Otherwise the channel would fall back to the old awaited
    // id, and commands would still be stored for a station the user has just deselected.
    _awaitedTargetIds[channel].reset();
    _socket.setTarget(channel, std::move(screen));
}

void ScreenCommunicationService::awaitTarget(ScreenCommSendChannel channel, std::optional<std::string> deviceId) {
    // A blank id counts as none; otherwise hasSendTarget would be true and commands would be
    // stored for an id that is only blanks.
    if (deviceId && trimText(*deviceId).empty()) deviceId.reset();
    _awaitedTargetIds[channel] = std::move(deviceId);
}

bool ScreenCommunicationService::hasSendTarget(ScreenCommSendChannel channel) const {
    // Has to agree with _sendTargetFor: _context decides with this whether a command is built, and
    // _queue silently drops a command for which no station is found.
    return targetFor(channel) || awaitedTarget(channel);
}

std::optional<KDSScreen> ScreenCommunicationService::_sendTargetFor(ScreenCommSendChannel channel) const {
    if (const auto& selected = targetFor(channel)) return selected;
    // Only the id is known: the entry is stored for it and gets its address
    // from discovery when delivered.
    if (const auto& awaited = awaitedTarget(channel)) return KDSScreen(*awaited, std::string(), std::string(), 0);
    return std::nullopt;
}

std::optional<KDSScreen> ScreenCommunicationService::getScreen(const std::string& deviceId) const {
    return _discovery.getDevice(deviceId);
}

Task<bool> ScreenCommunicationService::refreshDiscovery() {
    auto refreshing = _discovery.refreshDiscovery();
    co_return co_await std::move(refreshing);
}

void ScreenCommunicationService::_onDevices(const std::vector<KDSScreen>& devices) {
    // Goes first, so that listeners of screensStream and the delivery run already see the new
    // endpoints of the selected stations.
    _refreshTargetEndpoints(devices);
    _screensStream.add(devices);
    // Detached because a stream listener cannot wait. The list is copied into the coroutine's
    // parameter, so the run does not depend on the caller's vector; if a run is already going,
    // this list is not used.
    startDetached(_deliver(devices), "ScreenCommunicationService: Delivery failed");
}

void ScreenCommunicationService::_refreshTargetEndpoints(const std::vector<KDSScreen>& devices) {
    // Only a changed endpoint replaces a selected record; a new name or
    // lastSeen alone does not.
    for (const ScreenCommSendChannel channel : kScreenCommSendChannels) {
        const auto& selected = _socket.targetFor(channel);
        if (!selected) continue;
        const KDSScreen* listed = findStation(devices, selected->deviceId());
        // A station missing from the list keeps its last known endpoint and stays selected, so its
        // commands are still queued.
        if (!listed) continue;
        if (listed->ipAddress() != selected->ipAddress() || listed->port() != selected->port() ||
            listed->commPort() != selected->commPort()) {
            // Goes straight to the socket service instead of through setTarget: the id is the
            // same, so there is nothing to announce, and the awaited id is left alone.
            _socket.setTarget(channel, *listed);
        }
    }
}

// --- sending -----------------------------------------------------------------

ScreenCommOutboundContext ScreenCommunicationService::_context() const {
    ScreenCommOutboundContext context;
    context.sourceId = _deviceId;
    context.mode = _mode;
    // An awaited id counts as a target as well. With send-to-next on and only the id from the
    // settings known, the command is built and stored for that id.
    context.hasTargetScreen = hasSendTarget(ScreenCommSendChannel::target);
    context.hasPrepExpoTarget = hasSendTarget(ScreenCommSendChannel::prepExpo);
    context.hasSendToNextTarget = hasSendTarget(ScreenCommSendChannel::sendToNext);
    context.prepExpoEnabled = _prepExpoEnabled;
    context.sendToNextEnabled = _sendToNextEnabled;
    context.multiClearEnabled = _multiClearEnabled;
    return context;
}

// The texts are taken by value here and in the other sends, because a coroutine can outlive its
// caller's arguments. `change` is a bare pointer, so the send must finish within the send step
// that supplied it.
Task<> ScreenCommunicationService::sendOrderSync(std::string orderId, std::string orderNumber,
                                                 ScreenCommLocalChange* change) {
    auto queueing = _queue(_outbound.buildOrderSync(_context(), orderId, orderNumber), change);
    co_await std::move(queueing);
}

Task<> ScreenCommunicationService::sendOrderRecall(std::string orderId, ScreenCommLocalChange* change) {
    auto queueing = _queue(_outbound.buildOrderRecall(_context(), orderId), change);
    co_await std::move(queueing);
}

Task<> ScreenCommunicationService::sendItemForwardUpdate(std::int64_t deltaQuantity, Json item, Json order,
                                                         ScreenCommLocalChange* change) {
    auto queueing = _queue(_outbound.buildItemForwardUpdate(_context(), deltaQuantity, item, order), change);
    co_await std::move(queueing);
}

Task<> ScreenCommunicationService::sendItemStatus(bool isCompleted, std::string itemId, std::string orderId,
                                                  std::int64_t remainingQuantity,
                                                  std::optional<std::string> syncLineId,
                                                  ScreenCommLocalChange* change) {
    // buildItemStatus takes the item id before the order id, the reverse of the payload's key
    // order. Both are plain strings, so the compiler does not notice a swap.
    auto queueing = _queue(
        _outbound.buildItemStatus(_context(), isCompleted, itemId, orderId, remainingQuantity, syncLineId), change);
    co_await std::move(queueing);
}

Task<> ScreenCommunicationService::_queue(std::optional<ScreenCommSendCommand> command,
                                          ScreenCommLocalChange* change) {
    if (!command) co_return;
    const auto target = _sendTargetFor(command->channel);
    if (!target) co_return;
    if (change) {
        // Nothing is stored yet; commitLocalChange does that. The station is fixed here, so a
        // later setTarget does not redirect the command.
        change->_commands.emplace_back(std::move(*command), *target);
        co_return;
    }
    auto queueing = _queueAlone(std::move(*command), *target);
    co_await std::move(queueing);
}

Task<> ScreenCommunicationService::_queueAlone(ScreenCommSendCommand command, KDSScreen target) {
    bool stored = false;
    try {
        auto adding = _outbox.add(std::move(target), std::move(command));
        co_await std::move(adding);
        stored = true;
    } catch (...) {
        logError("ScreenCommunicationService: Failed to store command: " + describe(std::current_exception()));
    }
    // Started only after a successful write, and detached, so the sender waits for the outbox but
    // not for the network.
    if (stored) startDetached(deliverPending(), "ScreenCommunicationService: Delivery failed");
}

// --- committing --------------------------------------------------------------

Task<> ScreenCommunicationService::commitLocalChange(SendStep sendStep, PersistStep persistStep) {
    // Lives in this coroutine's frame and is emptied by the move below, so a send step must not
    // keep the reference for later use.
    ScreenCommLocalChange change;
    // An empty send step is allowed: the persist step is then handed to the outbox with no
    // commands. If the send step throws, addAll is never reached and neither commands nor order
    // writes are stored.
    if (sendStep) {
        auto sending = sendStep(change);
        co_await std::move(sending);
    }
    auto adding = _outbox.addAll(std::move(change._commands), std::move(persistStep));
    co_await std::move(adding);
}

Task<> ScreenCommunicationService::commitReceivedChange(ScreenCommand command, PersistStep persistStep) {
    // Only the receipt is moved out; forwardSavedResult is still needed below. If the commit
    // throws, that handle stays undecided here, and the caller has to complete it with false or
    // drop it.
    auto committing = _outbox.commitReceived(std::move(command.receipt), std::move(persistStep));
    co_await std::move(committing);
    // Stored with its receipt: what the acknowledgement promises holds now.
    if (command.forwardSavedResult) command.forwardSavedResult->complete(true);
}

Task<bool> ScreenCommunicationService::processReceivedCommand(ScreenCommand command, ApplyStep step) {
    if (_outbox.hasReceived(command.receipt)) co_return true;
    // `step` is a parameter and so stays in this coroutine's frame until the await ends, which
    // keeps the captures of a coroutine lambda alive while it is suspended.
    auto applying = step();
    const bool applied = co_await std::move(applying);
    // Asked again because the step may itself have called commitReceivedChange, which has then
    // recorded the receipt. When the step gave false nothing is recorded, so a repeated copy of
    // the command runs the step again.
    if (applied && command.receipt && !_outbox.hasReceived(command.receipt)) {
        // The persist step is empty because only the receipt is left to store.
        auto recording = _outbox.commitReceived(command.receipt, [](StoreTransaction&) -> Task<> { co_return; });
        co_await std::move(recording);
    }
    co_return applied;
}

// --- delivery ----------------------------------------------------------------

void ScreenCommunicationService::setDispatch(Dispatch dispatch) { _dispatch = std::move(dispatch); }

Task<bool> ScreenCommunicationService::_dispatchOverSocket(KDSScreen destination, ScreenCommSendChannel channel,
                                                           Json message) {
    bool connected = false;
    auto sending = _socket.dispatch(ScreenCommSendCommand{channel, std::move(message)}, std::move(destination), &connected);
    const bool delivered = co_await std::move(sending);
    // True only when both are false: a refused connection sets it, while a station that connected
    // but did not acknowledge leaves it false. _runDelivery reads it right after the await.
    _lastDispatchUnconnected = !delivered && !connected;
    co_return delivered;
}

Task<> ScreenCommunicationService::deliverPending() {
    auto delivering = _deliver(std::nullopt);
    co_await std::move(delivering);
}

Task<> ScreenCommunicationService::_deliver(std::optional<std::vector<KDSScreen>> stations) {
    // One run at a time: a call while a run is going joins it (its list is ignored).
    std::shared_ptr<DeliveryRun> run = _deliveryInFlight;
    if (!run) {
        run = std::make_shared<DeliveryRun>();
        // Set before the run is started. If the run ended without suspending, setting it
        // afterwards would leave a finished run registered, and later calls would join it and
        // deliver nothing.
        _deliveryInFlight = run;
        startDetached(_runDelivery(run, std::move(stations)), "ScreenCommunicationService: Delivery failed");
    }
    co_await run->done.result();
}

Task<> ScreenCommunicationService::_runDelivery(std::shared_ptr<DeliveryRun> run,
                                                std::optional<std::vector<KDSScreen>> stations) {
    try {
        ScreenCommDeliveryPass::Dispatch dispatch;
        if (_dispatch) {
            dispatch = [this](KDSScreen destination, ScreenCommSendChannel channel,
                              Json message) -> Task<ScreenCommDeliveryPass::Outcome> {
                // Reset before each message, because a dispatcher given to setDispatch does not
                // touch the flag. Its failure then becomes Outcome{false, true}, counted as
                // connected, whereas a refused socket gives Outcome{false, false}.
                _lastDispatchUnconnected = false;
                auto dispatching = _dispatch(std::move(destination), channel, std::move(message));
                const bool delivered = co_await std::move(dispatching);
                co_return ScreenCommDeliveryPass::Outcome{delivered, !_lastDispatchUnconnected};
            };
        }
        // The pass lasts for one run, while _failedAttempts and _lastHeard belong to the service,
        // since the set-aside rules span many runs. Stations are looked up by id during the pass,
        // which is how an entry stored for an awaited id gets its address.
        ScreenCommDeliveryPass pass(
            _outbox, _clock, [this](const std::string& deviceId) { return _discovery.getDevice(deviceId); },
            std::move(dispatch), _failedAttempts, &_lastHeard);
        auto running = pass.run(std::move(stations));
        co_await std::move(running);
    } catch (...) {
        logError("ScreenCommunicationService: Delivery failed: " + describe(std::current_exception()));
    }
    // Cleared before `done` completes, so a waiter that resumes and calls deliverPending starts a
    // fresh run instead of joining this finished one.
    if (_deliveryInFlight == run) _deliveryInFlight.reset();
    // Stands outside the try so that it is reached after a failure too; without it everyone who
    // joined, start included, would wait forever.
    run->done.complete();
}

} // namespace kds
