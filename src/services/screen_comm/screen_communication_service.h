#pragma once
// The station-to-station link: builds the commands the order engine sends,
// stores them in the persisted outbox together with the order change that
// caused them, delivers them to their target stations, hands received commands
// to the order engine one at a time, and keeps the mode, the three switches
// and the three selected target stations (general, prep-expo, send-to-next).
//
// Local changes carry their scope explicitly, like store transactions do:
// commitLocalChange hands its send step a ScreenCommLocalChange&, and a send
// made with that pointer is collected into the change instead of being stored
// on its own. Sends made without it (anywhere else, also while a change is
// running) are never collected. The collected commands are numbered and stored
// in the outbox in the same store transaction as the persist step's writes;
// the persist step receives that StoreTransaction& and must pass it to every
// order write it makes. Neither commitLocalChange nor commitReceivedChange may
// be called from inside a running store transaction, and a persist step must
// not call the send operations: either would wait behind its own change.
//
// Delivery: one run at a time; deliverPending joins a run in flight. Each run
// is one ScreenCommDeliveryPass (which states which failures hold back which
// later commands and when a command is set aside); the dispatcher is by
// default the socket service: a new connection per command, waiting for the
// acknowledgement.
//
// Receiving: start() opens the command server on the command port (see
// ScreenCommCommandServer for its bounds); every received command goes
// through the ScreenCommInboundRouter and is acknowledged only when handled.
//
// The source id of every command is the device id given at construction (the
// settings' device id), later the one given to start or updateStationIdentity.
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/datasources/local/store_transaction.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/models/kds_screen.h"
#include "data/models/settings_enums.h"
#include "services/screen_comm/screen_comm_channel_table.h"
#include "services/screen_comm/screen_comm_command_server.h"
#include "services/screen_comm/screen_comm_delivery_pass.h"
#include "services/screen_comm/screen_comm_inbound_router.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_comm_socket_service.h"
#include "services/screen_comm/screen_command_messages.h"

namespace kds {

// The named values of ScreenCommunicationService::start (from the settings).
struct ScreenCommStartOptions {
    std::int64_t commPort = kDefaultScreenCommPort;
    std::string deviceId;
    bool multiClearEnabled = false;
    bool prepExpoEnabled = false;
    std::optional<std::string> prepExpoTargetScreenId;
    bool sendToNextEnabled = false;
    std::optional<std::string> sendToNextTargetScreenId;
    std::string stationName;
};

// The commands collected by one commitLocalChange, each with the target
// station it was addressed to when it was sent.
class ScreenCommLocalChange {
public:
    const std::vector<std::pair<ScreenCommSendCommand, KDSScreen>>& commands() const { return _commands; }

private:
    friend class ScreenCommunicationService;
    ScreenCommLocalChange() = default;
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> _commands;
};

class ScreenCommunicationService {
public:
    using Json = nlohmann::ordered_json;
    using PersistStep = std::function<Task<>(StoreTransaction& tx)>;
    using SendStep = std::function<Task<>(ScreenCommLocalChange& change)>;
    using ApplyStep = std::function<Task<bool>()>;
    // Delivers one message to one station; true when it was acknowledged.
    // Must not fail (network errors are logged by the dispatcher).
    using Dispatch = std::function<Task<bool>(KDSScreen destination, ScreenCommSendChannel channel, Json message)>;

    // Set-aside rule: a command is set aside after this many failed attempts
    // spread over at least kSetAsideSpan while its target was announcing.
    static constexpr int kSetAsideAttempts = ScreenCommDeliveryPass::kSetAsideAttempts;
    static constexpr std::chrono::minutes kSetAsideSpan = ScreenCommDeliveryPass::kSetAsideSpan;
    // Commands for a target that is not announcing (not found yet, switched
    // off, retired, reinstalled under a new id): beyond this many waiting, or
    // once this long since they were stored and since the target was last
    // heard from, the oldest are set aside, so a station that never answers
    // again cannot grow the outbox.
    static constexpr std::size_t kMaxSilentTargetCommands = ScreenCommDeliveryPass::kMaxSilentTargetCommands;
    static constexpr std::chrono::hours kSilentTargetCommandAge = ScreenCommDeliveryPass::kSilentTargetCommandAge;

    // `discovery`, `outbox`, `clock` and `scheduler` must outlive the service.
    // Subscribes at once to discovery's station list; opens no socket.
    // `deviceId` (the settings' device id) is the source id from now on.
    ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox);
    ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox, const Clock& clock);
    ScreenCommunicationService(UDPDiscovery& discovery, ScreenCommOutbox& outbox, const Clock& clock,
                               Scheduler& scheduler, std::optional<std::string> deviceId);
    ScreenCommunicationService(const ScreenCommunicationService&) = delete;
    ScreenCommunicationService& operator=(const ScreenCommunicationService&) = delete;
    ~ScreenCommunicationService();

    // --- life and identity ---------------------------------------------------
    // Takes the device id, sets the mode to disabled and the three switches,
    // starts discovery and the command listener, then delivers the pending
    // commands. True only when discovery and the listener both started. Never fails.
    Task<bool> start(ScreenCommStartOptions options);
    // The name discovery announces; announces at once.
    void updateStationName(std::string stationName);
    // Trims both; when both are non-empty adopts the id and announces both.
    void updateStationIdentity(std::string deviceId, std::string stationName);
    const std::optional<std::string>& deviceId() const { return _deviceId; }

    // --- mode, switches, targets (each also tells discovery) -----------------
    ScreenCommMode screenCommMode() const { return _mode; }
    bool prepExpoEnabled() const { return _prepExpoEnabled; }
    bool sendToNextEnabled() const { return _sendToNextEnabled; }
    bool multiClearEnabled() const { return _multiClearEnabled; }
    void setCommMode(ScreenCommMode mode);
    void setPrepExpoEnabled(bool enabled);
    void setSendToNextEnabled(bool enabled);
    void setMultiClearEnabled(bool enabled);

    // Held by the socket service.
    const std::optional<KDSScreen>& targetScreen() const { return _socket.targetScreen(); }
    const std::optional<KDSScreen>& prepExpoTarget() const { return _socket.prepExpoTarget(); }
    const std::optional<KDSScreen>& sendToNextTarget() const { return _socket.sendToNextTarget(); }
    // Selects a channel's station, or none, tells discovery and forgets the
    // channel's awaited id.
    void setTarget(ScreenCommSendChannel channel, std::optional<KDSScreen> screen);
    void setTargetScreen(std::optional<KDSScreen> screen) { setTarget(ScreenCommSendChannel::target, std::move(screen)); }
    void setPrepExpoTarget(std::optional<KDSScreen> screen) {
        setTarget(ScreenCommSendChannel::prepExpo, std::move(screen));
    }
    void setSendToNextTarget(std::optional<KDSScreen> screen) {
        setTarget(ScreenCommSendChannel::sendToNext, std::move(screen));
    }
    // The selected station of a channel, or none.
    const std::optional<KDSScreen>& targetFor(ScreenCommSendChannel channel) const { return _socket.targetFor(channel); }
    // The id of a channel's target chosen (in the settings) before discovery
    // has heard of it, or none. While no station is selected for the channel,
    // its commands are stored for this id at once and delivered once
    // discovery lists the station. Selecting a station, or none, clears it;
    // start takes the prep-expo and send-to-next ids of its options.
    void awaitTarget(ScreenCommSendChannel channel, std::optional<std::string> deviceId);
    const std::optional<std::string>& awaitedTarget(ScreenCommSendChannel channel) const {
        return _awaitedTargetIds[channel];
    }
    // True when a channel's commands have somewhere to go: a selected or an awaited target.
    bool hasSendTarget(ScreenCommSendChannel channel) const;
    // Where a channel's commands go: the selected station, else a record
    // holding only the awaited id (no name, no address), else none.
    std::optional<KDSScreen> sendTarget(ScreenCommSendChannel channel) const { return _sendTargetFor(channel); }

    std::optional<KDSScreen> getScreen(const std::string& deviceId) const;
    Task<bool> refreshDiscovery();

    // --- sending ---------------------------------------------------------------
    // Each builds its command from the current mode, switches and targets. With
    // `change` (inside commitLocalChange's send step) the command is collected
    // into that change; otherwise it is stored in the outbox on its own and a
    // delivery run is started. Completes when queued; never fails (a failed
    // outbox write is logged).
    Task<> sendOrderSync(std::string orderId, std::string orderNumber, ScreenCommLocalChange* change = nullptr);
    Task<> sendOrderRecall(std::string orderId, ScreenCommLocalChange* change = nullptr);
    // `item` and `order` in their JSON forms.
    Task<> sendItemForwardUpdate(std::int64_t deltaQuantity, Json item, Json order,
                                 ScreenCommLocalChange* change = nullptr);
    // "sync_line_id" is sent trimmed, and only when not blank.
    Task<> sendItemStatus(bool isCompleted, std::string itemId, std::string orderId, std::int64_t remainingQuantity,
                          std::optional<std::string> syncLineId, ScreenCommLocalChange* change = nullptr);

    // --- committing ------------------------------------------------------------
    // Runs `sendStep` collecting its sends, then (after any earlier outbox
    // change) one store transaction that numbers and stores the collected
    // commands and runs `persistStep` with that transaction. A failure of
    // either step fails the call and stores nothing. Starts no delivery.
    Task<> commitLocalChange(SendStep sendStep, PersistStep persistStep);
    // Runs `persistStep`; when the command has a receipt, records it in the
    // same transaction. Fails with the persist step's failure (nothing recorded).
    // Once stored, completes the command's forwardSavedResult with true (the
    // link acknowledges it then): a handler that commits the change has applied
    // the command, and what it does after the commit follows the acknowledgement.
    Task<> commitReceivedChange(ScreenCommand command, PersistStep persistStep);
    // True without running `step` when the command's receipt is already
    // recorded; otherwise the step's result, after recording a still
    // unrecorded receipt in a transaction of its own when the step gave true.
    Task<bool> processReceivedCommand(ScreenCommand command, ApplyStep step);

    // --- delivery --------------------------------------------------------------
    // Starts a delivery run over the whole outbox, or joins the one in flight;
    // completes when that run ends. Delivery failures never reach the caller.
    Task<> deliverPending();
    // Replaces the socket service as the delivery of one message (tests).
    void setDispatch(Dispatch dispatch);
    // The command server's bound port while it listens (start with port 0
    // picks one), else 0.
    quint16 commandServerPort() const { return _server ? _server->port() : 0; }

    // --- receiving -------------------------------------------------------------
    // Handles one received message object after every earlier one (from any
    // connection) has been handled: routes it, publishes it on its stream and,
    // for the four owned kinds, waits for the engine's forwardSavedResult.
    // True when the message counts as handled (the caller then acknowledges
    // it). Routing errors and failed handles are logged and give false.
    Task<bool> handleReceivedMessage(Json message) { return _inbound.handle(std::move(message)); }

    // --- streams ---------------------------------------------------------------
    Stream<std::vector<KDSScreen>>& screensStream() { return _screensStream; }
    Stream<ScreenCommand>& itemCompletedStream() { return _inbound.itemCompletedStream(); }
    Stream<ScreenCommand>& orderForwardStream() { return _inbound.orderForwardStream(); }
    Stream<ScreenCommand>& itemForwardUpdateStream() { return _inbound.itemForwardUpdateStream(); }
    Stream<ScreenCommand>& itemStatusStream() { return _inbound.itemStatusStream(); }
    Stream<ScreenCommand>& orderSyncStream() { return _inbound.orderSyncStream(); }
    Stream<ScreenCommand>& orderRecallStream() { return _inbound.orderRecallStream(); }

    ScreenCommOutbox& outbox() { return _outbox; }

private:
    struct DeliveryRun;

    ScreenCommOutboundContext _context() const;
    // The selected station, else a record holding only the awaited id.
    std::optional<KDSScreen> _sendTargetFor(ScreenCommSendChannel channel) const;
    Task<> _queue(std::optional<ScreenCommSendCommand> command, ScreenCommLocalChange* change);
    Task<> _queueAlone(ScreenCommSendCommand command, KDSScreen target);
    // The socket service as the dispatcher; notes a failure without any connection.
    Task<bool> _dispatchOverSocket(KDSScreen destination, ScreenCommSendChannel channel, Json message);
    Task<> _deliver(std::optional<std::vector<KDSScreen>> stations);
    Task<> _runDelivery(std::shared_ptr<DeliveryRun> run, std::optional<std::vector<KDSScreen>> stations);
    void _onDevices(const std::vector<KDSScreen>& devices);
    void _refreshTargetEndpoints(const std::vector<KDSScreen>& devices);
    // The command listener on `commPort`; true when listening.
    bool _startCommandServer(std::int64_t commPort);

    UDPDiscovery& _discovery;
    ScreenCommOutbox& _outbox;
    const Clock& _clock;
    Scheduler& _scheduler;
    ScreenCommOutboundService _outbound;
    ScreenCommSocketService _socket;
    std::unique_ptr<ScreenCommCommandServer> _server;

    std::optional<std::string> _deviceId;
    ScreenCommMode _mode = ScreenCommMode::disabled;
    bool _prepExpoEnabled = false;
    bool _sendToNextEnabled = false;
    bool _multiClearEnabled = false;
    ScreenCommChannelTable<std::optional<std::string>> _awaitedTargetIds;

    Dispatch _dispatch;
    // Set by the socket dispatcher when its last delivery failed without
    // ever connecting (refused, unreachable, connect time-out).
    bool _lastDispatchUnconnected = false;
    ScreenCommDeliveryPass::FailedAttempts _failedAttempts;
    ScreenCommDeliveryPass::LastHeard _lastHeard;
    std::shared_ptr<DeliveryRun> _deliveryInFlight;
    ScreenCommInboundRouter _inbound;

    Stream<std::vector<KDSScreen>> _screensStream;
    Subscription _devicesSubscription;
};

} // namespace kds
