#include "services/screen_comm/screen_communication_service.h"

#include <QHostAddress>

#include <algorithm>
#include <climits>
#include <set>

#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/screen_comm/screen_comm_message_service.h"

namespace kds {
namespace {


std::string describe(std::exception_ptr error) { return detail::describeException(error); }

// The identity of a pending message within one delivery run.
std::string messageIdOf(const nlohmann::ordered_json& message) {
    const auto it = message.find("message_id");
    if (it == message.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// What a command is about: the order whose commands must keep their order.
// "order_id" of the payload, or the forwarded order's "id"; empty when neither.
std::string orderKeyOf(const nlohmann::ordered_json& message) {
    const auto payload = message.find("payload");
    if (payload == message.end() || !payload->is_object()) return {};
    if (const auto id = payload->find("order_id"); id != payload->end() && id->is_string()) return id->get<std::string>();
    if (const auto order = payload->find("order"); order != payload->end() && order->is_object()) {
        if (const auto id = order->find("id"); id != order->end() && id->is_string()) return id->get<std::string>();
    }
    return {};
}

std::int64_t sequenceOf(const nlohmann::ordered_json& message) {
    const auto it = message.find("delivery_sequence");
    return it != message.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

const KDSScreen* findStation(const std::vector<KDSScreen>& stations, const std::string& deviceId) {
    for (const auto& station : stations) {
        if (station.deviceId() == deviceId) return &station;
    }
    return nullptr;
}

} // namespace

struct ScreenCommunicationService::DeliveryRun {
    Completion<> done;
};

ScreenCommunicationService::ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox)
    : ScreenCommunicationService(discovery, outbox, processClock()) {}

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
    _devicesSubscription =
        _discovery.devicesStream().listen([this](const std::vector<KDSScreen>& devices) { _onDevices(devices); });
}

ScreenCommunicationService::~ScreenCommunicationService() = default;

// --- life and identity -------------------------------------------------------

Task<bool> ScreenCommunicationService::start(ScreenCommStartOptions options) {
    _deviceId = options.deviceId;
    _mode = ScreenCommMode::disabled;
    _prepExpoEnabled = options.prepExpoEnabled;
    _sendToNextEnabled = options.sendToNextEnabled;
    _multiClearEnabled = options.multiClearEnabled;
    // The settings name the targets before discovery has heard of them.
    if (options.prepExpoTargetScreenId && !prepExpoTarget()) {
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

    const bool serverStarted = _startCommandServer(options.commPort);

    auto delivering = deliverPending();
    co_await std::move(delivering);
    co_return discoveryStarted && serverStarted;
}

bool ScreenCommunicationService::_startCommandServer(std::int64_t commPort) {
    if (_server) return true;
    auto server = std::make_unique<ScreenCommCommandServer>(
        _scheduler, [this](Json message) { return handleReceivedMessage(std::move(message)); },
        [this](const Json& messageId) { return _outbound.buildAck(_deviceId, messageId); });
    std::string error;
    if (commPort < 0 || commPort > 65535) {
        error = "invalid port " + std::to_string(commPort);
    } else if (server->listen(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(commPort), error)) {
        _server = std::move(server);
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
    if (id.empty() || name.empty()) return;
    _deviceId = id;
    UDPDiscoveryDeviceInfo info;
    info.deviceId = id;
    info.stationName = name;
    _discovery.updateDeviceInfo(info);
}

// --- mode, switches, targets -------------------------------------------------

void ScreenCommunicationService::setCommMode(ScreenCommMode mode) {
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

void ScreenCommunicationService::setTargetScreen(std::optional<KDSScreen> screen) {
    UDPDiscoveryDeviceInfo info;
    if (screen) info.targetDevice = screen->deviceId();
    else info.clearTargetDevice = true;
    _discovery.updateDeviceInfo(info);
    _awaitedTargetIds[_slotOf(ScreenCommSendChannel::target)].reset();
    _socket.setTargetScreen(std::move(screen));
}

void ScreenCommunicationService::setPrepExpoTarget(std::optional<KDSScreen> screen) {
    UDPDiscoveryDeviceInfo info;
    if (screen) info.prepExpoTargetDevice = screen->deviceId();
    else info.clearPrepExpoTargetDevice = true;
    _discovery.updateDeviceInfo(info);
    _awaitedTargetIds[_slotOf(ScreenCommSendChannel::prepExpo)].reset();
    _socket.setPrepExpoTarget(std::move(screen));
}

void ScreenCommunicationService::setSendToNextTarget(std::optional<KDSScreen> screen) {
    UDPDiscoveryDeviceInfo info;
    if (screen) info.sendToNextTargetDevice = screen->deviceId();
    else info.clearSendToNextTargetDevice = true;
    _discovery.updateDeviceInfo(info);
    _awaitedTargetIds[_slotOf(ScreenCommSendChannel::sendToNext)].reset();
    _socket.setSendToNextTarget(std::move(screen));
}

const std::optional<KDSScreen>& ScreenCommunicationService::targetFor(ScreenCommSendChannel channel) const {
    return _socket.targetFor(channel);
}

std::size_t ScreenCommunicationService::_slotOf(ScreenCommSendChannel channel) {
    switch (channel) {
    case ScreenCommSendChannel::target: return 0;
    case ScreenCommSendChannel::prepExpo: return 1;
    case ScreenCommSendChannel::sendToNext: return 2;
    }
    return 0;
}

void ScreenCommunicationService::awaitTarget(ScreenCommSendChannel channel, std::optional<std::string> deviceId) {
    if (deviceId && trimText(*deviceId).empty()) deviceId.reset();
    _awaitedTargetIds[_slotOf(channel)] = std::move(deviceId);
}

const std::optional<std::string>& ScreenCommunicationService::awaitedTarget(ScreenCommSendChannel channel) const {
    return _awaitedTargetIds[_slotOf(channel)];
}

bool ScreenCommunicationService::hasSendTarget(ScreenCommSendChannel channel) const {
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
    _refreshTargetEndpoints(devices);
    _screensStream.add(devices);
    startDetached(_deliver(devices), "ScreenCommunicationService: Delivery failed");
}

void ScreenCommunicationService::_refreshTargetEndpoints(const std::vector<KDSScreen>& devices) {
    // Only a changed endpoint replaces a selected record; a new name or
    // lastSeen alone does not.
    const auto refresh = [&](const std::optional<KDSScreen>& selected, auto set) {
        if (!selected) return;
        const KDSScreen* listed = findStation(devices, selected->deviceId());
        if (!listed) return;
        if (listed->ipAddress() != selected->ipAddress() || listed->port() != selected->port() ||
            listed->commPort() != selected->commPort()) {
            (_socket.*set)(*listed);
        }
    };
    refresh(_socket.targetScreen(), &ScreenCommSocketService::setTargetScreen);
    refresh(_socket.prepExpoTarget(), &ScreenCommSocketService::setPrepExpoTarget);
    refresh(_socket.sendToNextTarget(), &ScreenCommSocketService::setSendToNextTarget);
}

// --- sending -----------------------------------------------------------------

ScreenCommOutboundContext ScreenCommunicationService::_context() const {
    ScreenCommOutboundContext context;
    context.sourceId = _deviceId;
    context.mode = _mode;
    context.hasTargetScreen = hasSendTarget(ScreenCommSendChannel::target);
    context.hasPrepExpoTarget = hasSendTarget(ScreenCommSendChannel::prepExpo);
    context.hasSendToNextTarget = hasSendTarget(ScreenCommSendChannel::sendToNext);
    context.prepExpoEnabled = _prepExpoEnabled;
    context.sendToNextEnabled = _sendToNextEnabled;
    context.multiClearEnabled = _multiClearEnabled;
    return context;
}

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
    if (stored) startDetached(deliverPending(), "ScreenCommunicationService: Delivery failed");
}

// --- committing --------------------------------------------------------------

Task<> ScreenCommunicationService::commitLocalChange(SendStep sendStep, PersistStep persistStep) {
    ScreenCommLocalChange change;
    if (sendStep) {
        auto sending = sendStep(change);
        co_await std::move(sending);
    }
    auto adding = _outbox.addAll(std::move(change._commands), std::move(persistStep));
    co_await std::move(adding);
}

Task<> ScreenCommunicationService::commitReceivedChange(ScreenCommand command, PersistStep persistStep) {
    auto committing = _outbox.commitReceived(std::move(command.receipt), std::move(persistStep));
    co_await std::move(committing);
}

Task<bool> ScreenCommunicationService::processReceivedCommand(ScreenCommand command, ApplyStep step) {
    if (_outbox.hasReceived(command.receipt)) co_return true;
    auto applying = step();
    const bool applied = co_await std::move(applying);
    if (applied && command.receipt && !_outbox.hasReceived(command.receipt)) {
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
        _deliveryInFlight = run;
        startDetached(_runDelivery(run, std::move(stations)), "ScreenCommunicationService: Delivery failed");
    }
    co_await run->done.result();
}

Task<> ScreenCommunicationService::_setAsideForUnfoundTargets(const std::optional<std::vector<KDSScreen>>& stations) {
    struct Waiting {
        std::vector<std::pair<std::string, std::int64_t>> commands; // message id, timestamp
    };
    std::map<std::string, Waiting> byTarget;
    for (const auto& held : _outbox.pendingSnapshot()) {
        const Json& entry = *held;
        if (!entry.is_object() || ScreenCommOutbox::isSetAside(entry)) continue;
        const auto target = entry.find("target");
        if (target == entry.end() || !target->is_object()) continue;
        const auto id = target->find("deviceId");
        if (id == target->end() || !id->is_string()) continue;
        // Only commands stored for an id alone (a target chosen before it was
        // found): a station once found keeps its address and its commands.
        const auto address = target->find("ipAddress");
        if (address != target->end() && address->is_string() && !address->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::string deviceId = id->get<std::string>();
        const bool listed = stations ? findStation(*stations, deviceId) != nullptr
                                     : _discovery.getDevice(deviceId).has_value();
        if (listed) continue;
        const auto message = entry.find("message");
        if (message == entry.end() || !message->is_object()) continue;
        const auto messageId = message->find("message_id");
        if (messageId == message->end() || !messageId->is_string()) continue;
        const auto stamp = message->find("timestamp");
        const std::int64_t at = stamp != message->end() && stamp->is_number_integer() ? stamp->get<std::int64_t>()
                                                                                        : INT64_MAX;
        byTarget[deviceId].commands.emplace_back(messageId->get<std::string>(), at);
    }
    const std::int64_t oldest =
        _clock.now().millisSinceEpoch() -
        std::chrono::duration_cast<std::chrono::milliseconds>(kUnfoundTargetCommandAge).count();
    std::set<std::string> setAside;
    for (const auto& [deviceId, waiting] : byTarget) {
        const std::size_t beyond = waiting.commands.size() > kMaxUnfoundTargetCommands
                                       ? waiting.commands.size() - kMaxUnfoundTargetCommands
                                       : 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < waiting.commands.size(); ++i) {
            const auto& [messageId, at] = waiting.commands[i];
            if (i >= beyond && at >= oldest) continue;
            setAside.insert(messageId);
            ++count;
        }
        if (count > 0) {
            logError("ScreenCommunicationService: Setting aside " + std::to_string(count) + " commands for " +
                     deviceId + ", which discovery does not list (more than " +
                     std::to_string(kMaxUnfoundTargetCommands) + " waiting or older than " +
                     std::to_string(kUnfoundTargetCommandAge.count()) + " hours)");
        }
    }
    if (setAside.empty()) co_return;
    for (const auto& messageId : setAside) _failedAttempts.erase(messageId);
    try {
        auto marking = _outbox.setAside(std::move(setAside));
        co_await std::move(marking);
    } catch (...) {
        logError("ScreenCommunicationService: Failed to set aside commands: " + describe(std::current_exception()));
    }
}

Task<> ScreenCommunicationService::_runDelivery(std::shared_ptr<DeliveryRun> run,
                                                std::optional<std::vector<KDSScreen>> stations) {
    try {
        co_await _setAsideForUnfoundTargets(stations);
        // A station that cannot be reached holds back all of its commands in
        // this pass; a command that an announcing station refused holds back
        // only the later commands about the same order.
        std::set<std::string> failedStations;
        std::set<std::string> heldOrders; // device id, "\n", order key
        std::set<std::string> triedMessages;
        const auto deviceOf = [](const Json& entry) {
            const auto target = entry.find("target");
            if (target == entry.end() || !target->is_object()) return std::string();
            const auto id = target->find("deviceId");
            return id != target->end() && id->is_string() ? id->get<std::string>() : std::string();
        };
        const auto messageOf = [](const Json& entry) -> const Json& {
            static const Json empty = Json::object();
            const auto message = entry.find("message");
            return message != entry.end() ? *message : empty;
        };
        const auto orderOf = [&](const Json& entry) { return deviceOf(entry) + '\n' + orderKeyOf(messageOf(entry)); };
        const auto isAnnouncing = [&](const std::string& deviceId) {
            if (stations) {
                const KDSScreen* listed = findStation(*stations, deviceId);
                return listed && listed->isOnline();
            }
            const auto known = _discovery.getDevice(deviceId);
            return known && known->isOnline();
        };
        const auto isEligible = [&](const Json& entry) {
            if (!entry.is_object() || ScreenCommOutbox::isSetAside(entry)) return false;
            if (triedMessages.count(messageIdOf(messageOf(entry)))) return false;
            const std::string deviceId = deviceOf(entry);
            if (failedStations.count(deviceId) || heldOrders.count(orderOf(entry))) return false;
            return !stations || isAnnouncing(deviceId);
        };
        // Without a dispatcher nothing can be delivered; everything stays pending.
        while (_dispatch) {
            // Read in place: the committed entries are immutable and held
            // across the awaits below; only tried messages are copied.
            const auto pendingList = _outbox.pendingSnapshot();
            std::vector<const Json*> kept;
            std::set<std::string> inSweep;
            for (const auto& held : pendingList) {
                if (!isEligible(*held)) continue;
                kept.push_back(held.get());
                inSweep.insert(messageIdOf(messageOf(*held)));
            }
            if (kept.empty()) break;
            // Commands refused before are tried after the others, and the
            // commands behind them about the same order wait for them.
            std::vector<const Json*> refusedBefore;
            std::set<std::string> waitingOrders;
            std::vector<const Json*> attempts;
            for (const Json* entry : kept) {
                if (_failedAttempts.count(messageIdOf(messageOf(*entry)))) {
                    refusedBefore.push_back(entry);
                    waitingOrders.insert(orderOf(*entry));
                } else if (!waitingOrders.count(orderOf(*entry))) {
                    attempts.push_back(entry);
                }
            }
            attempts.insert(attempts.end(), refusedBefore.begin(), refusedBefore.end());

            for (const Json* keptEntry : attempts) {
                const Json& entry = *keptEntry;
                // A later entry held back in this pass is not even read.
                if (!isEligible(entry)) continue;
                const Json message = messageOf(entry);
                const std::string messageId = messageIdOf(message);
                if (_failedAttempts.count(messageId)) {
                    // A command stored meanwhile goes before another wait on a refused one.
                    const auto latest = _outbox.pendingSnapshot();
                    const bool arrived = std::any_of(latest.begin(), latest.end(), [&](const auto& held) {
                        return !inSweep.count(messageIdOf(messageOf(*held))) && isEligible(*held);
                    });
                    if (arrived) break;
                }
                std::optional<KDSScreen> target;
                try {
                    target = KDSScreen::fromJson(entry.value("target", nlohmann::ordered_json()));
                } catch (...) {
                    // A broken entry must not hold back every command behind it.
                    triedMessages.insert(messageId);
                    logError("ScreenCommunicationService: Skipping unreadable outbox entry: " +
                             describe(std::current_exception()));
                    continue;
                }
                const std::string deviceId = target->deviceId();
                if (failedStations.count(deviceId)) continue;
                triedMessages.insert(messageId);
                std::optional<KDSScreen> listed;
                if (stations) {
                    if (const KDSScreen* inList = findStation(*stations, deviceId)) listed = *inList;
                } else {
                    listed = _discovery.getDevice(deviceId);
                }
                KDSScreen destination = listed ? *listed : *target;
                // Stored for a target chosen by id before it was heard of:
                // nowhere to send it until discovery finds the station.
                if (destination.ipAddress().empty()) {
                    failedStations.insert(deviceId);
                    continue;
                }
                auto channel = ScreenCommSendChannel::sendToNext;
                if (const auto name = entry.find("channel"); name != entry.end() && name->is_string()) {
                    channel = screenCommSendChannelFromName(name->get<std::string>()).value_or(channel);
                }
                _lastDispatchUnconnected = false;
                auto dispatching = _dispatch(destination, channel, message);
                const bool delivered = co_await std::move(dispatching);
                if (delivered) {
                    _failedAttempts.erase(messageId);
                    auto removing = _outbox.acknowledge(messageId);
                    co_await std::move(removing);
                    // Held-back commands of this station behind it got new
                    // numbers: the next sweep reads them as stored now.
                    const auto sequence = sequenceOf(message);
                    const bool renumbered = std::any_of(attempts.begin(), attempts.end(), [&](const Json* other) {
                        const Json& otherMessage = messageOf(*other);
                        return !triedMessages.count(messageIdOf(otherMessage)) && deviceOf(*other) == deviceId &&
                               sequenceOf(otherMessage) < sequence;
                    });
                    if (renumbered) break;
                } else if (_lastDispatchUnconnected) {
                    // No connection at all: the station, not this command, is
                    // the trouble, so its later commands would only fail the
                    // same way, and the command keeps its place as a silent
                    // station's does (no set-aside count).
                    failedStations.insert(deviceId);
                } else {
                    if (isAnnouncing(deviceId)) heldOrders.insert(orderOf(entry));
                    else failedStations.insert(deviceId);
                    co_await _noteFailedAttempt(messageId, entry, deviceId);
                }
            }
        }
    } catch (...) {
        logError("ScreenCommunicationService: Delivery failed: " + describe(std::current_exception()));
    }
    if (_deliveryInFlight == run) _deliveryInFlight.reset();
    run->done.complete();
}

Task<> ScreenCommunicationService::_noteFailedAttempt(const std::string& messageId, const Json& entry,
                                                     const std::string& deviceId) {
    // Only a target that keeps announcing can be told apart from one that is
    // switched off; a silent target keeps its commands pending for ever.
    const auto announcing = _discovery.getDevice(deviceId);
    if (!announcing || !announcing->isOnline()) co_return;
    const KdsDateTime now = _clock.now();
    auto [it, inserted] = _failedAttempts.try_emplace(messageId, FailedAttempts{0, now});
    FailedAttempts& attempts = it->second;
    ++attempts.count;
    if (attempts.count < kSetAsideAttempts || now - attempts.first < kSetAsideSpan) co_return;
    std::string type = "command";
    if (const auto message = entry.find("message"); message != entry.end() && message->is_object()) {
        if (const auto t = message->find("type"); t != message->end() && t->is_string()) type = t->get<std::string>();
    }
    logError("ScreenCommunicationService: Setting aside " + type + " " + messageId + " for " + deviceId + " after " +
             std::to_string(attempts.count) + " failed attempts");
    _failedAttempts.erase(it);
    try {
        auto marking = _outbox.setAside(messageId);
        co_await std::move(marking);
    } catch (...) {
        logError("ScreenCommunicationService: Failed to set aside " + messageId + ": " +
                 describe(std::current_exception()));
    }
}

// --- receiving ---------------------------------------------------------------

Task<bool> ScreenCommunicationService::handleReceivedMessage(Json message) {
    // One at a time, in arrival order across all connections.
    auto job = [this, &message]() -> Task<bool> {
        auto handling = _handleRouted(std::move(message));
        co_return co_await std::move(handling);
    };
    auto queued = _inbound.run(std::move(job));
    co_return co_await std::move(queued);
}

Task<bool> ScreenCommunicationService::_handleRouted(Json message) {
    try {
        auto event = ScreenCommMessageService::routeMessage(message);
        if (!event) {
            // Not acknowledged, so its sender tries again; the line says why.
            std::string type = "none";
            if (const auto it = message.find("type"); it != message.end()) type = it->dump();
            if (type.size() > 64) type = type.substr(0, 64) + "...";
            logError("ScreenCommunicationService: Receive failed: not a command this station takes (type " + type +
                     ", or its payload or order id missing)");
            co_return false;
        }
        switch (event->type) {
        case ScreenCommInboundType::itemCompleted:
            _itemCompletedStream.add(ScreenCommand{std::move(*event->payload), std::nullopt, std::nullopt});
            co_return true;
        case ScreenCommInboundType::orderForward:
            _orderForwardStream.add(ScreenCommand{std::move(*event->payload), std::nullopt, std::nullopt});
            co_return true;
        default: break;
        }
        Stream<ScreenCommand>* stream = nullptr;
        Json payload;
        switch (event->type) {
        case ScreenCommInboundType::itemForwardUpdate: stream = &_itemForwardUpdateStream; break;
        case ScreenCommInboundType::itemStatus: stream = &_itemStatusStream; break;
        case ScreenCommInboundType::orderSync: stream = &_orderSyncStream; break;
        default: stream = &_orderRecallStream; break;
        }
        if (event->type == ScreenCommInboundType::orderRecall) {
            payload = Json::object();
            payload["order_id"] = *event->orderId;
        } else {
            payload = std::move(*event->payload);
        }
        auto waiting = _waitForOwner(*stream, std::move(payload), ScreenCommandReceipt::fromMessage(message));
        co_return co_await std::move(waiting);
    } catch (...) {
        logError("ScreenCommunicationService: Receive failed: " + describe(std::current_exception()));
    }
    co_return false;
}

Task<bool> ScreenCommunicationService::_waitForOwner(Stream<ScreenCommand>& stream, Json payload,
                                                     std::optional<ScreenCommandReceipt> receipt) {
    if (!stream.hasListener()) co_return false;
    // The only handle goes with the event, so an engine that drops it without
    // deciding makes this wait fail instead of hanging.
    Completion<bool> handle;
    auto result = handle.result();
    stream.add(ScreenCommand{std::move(payload), std::move(handle), std::move(receipt)});
    co_return co_await result;
}

} // namespace kds
