// The service itself: construction, the routing of received messages and the
// records of the message ledger. Its other concerns have files of their own:
// pos_acknowledge_after.cpp (admit, hand over, acknowledge, settle),
// pos_order_messages.cpp (the four order messages), pos_handshake.cpp,
// pos_status_resender.cpp and pos_update_bootstrap.cpp.
#include "services/pos/pos_communication_service.h"

#include <exception>
#include <utility>

#include "core/async/task.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/pos/pos_message_fields.h"
#include "services/pos/update_access_token.h"

namespace kds {

using namespace pos_fields;


// Members are initialised in the order the class declares them, not the order written here.
// _systemClock and _ownScheduler must stay declared before the references that may bind to them,
// and _clock before _outbound, which is built from it.
POSCommunicationService::POSCommunicationService(TCPServer& server, UpdateAccessResolver hasUpdateAccess,
                                                 BackendBaseUrlResolver backendBaseUrl,
                                                 PairingSecretResolver pairingSecret, const Clock* clock,
                                                 Scheduler* scheduler)
    : _server(server),
      _hasUpdateAccess(std::move(hasUpdateAccess)),
      _backendBaseUrl(std::move(backendBaseUrl)),
      _pairingSecret(std::move(pairingSecret)),
      _clock(clock ? *clock : _systemClock),
      _ownScheduler(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      _scheduler(scheduler ? *scheduler : *_ownScheduler),
      _outbound(_clock),
      _context(std::make_unique<QObject>()) {
    // The gate holds the clock by address, and a new gate starts without it, which is why
    // setPeerLogFirstLines sets it again after replacing the gate.
    _peerLog.setClock(&_clock);
    // Both callbacks capture `this`. The subscriptions are the last members declared, so they are
    // destroyed before the streams, ledger and tables those callbacks use.
    _messageSubscription = _server.messageStream().listen([this](const Json& message) { _handleMessage(message); });
    _connectionSubscription =
        _server.connectionStream().listen([this](const bool& connected) { _connectionStream.add(connected); });
}

POSCommunicationService::~POSCommunicationService() {
    for (auto& entry : _pendingStatusMessages) {
        // An entry has no timer until its sending runs, hence the null check.
        if (entry.timer) entry.timer->cancel();
    }
}

bool POSCommunicationService::isConnected() const { return _server.hasClients(); }

void POSCommunicationService::updateStats(std::int64_t activeOrders, std::int64_t /*averageItemSeconds*/,
                                          std::int64_t /*lateOrders*/) {
    _activeOrderCount = activeOrders;
}

void POSCommunicationService::seedStationIdentity(std::optional<std::string> stationId,
                                                  std::optional<std::string> stationName) {
    _ownStationId = std::move(stationId);
    _ownStationName = std::move(stationName);
}

std::int64_t POSCommunicationService::_nowMillis() const {
    return _clock.now().millisSinceEpoch();
}

// --- Received messages.

void POSCommunicationService::_handleMessage(const Json& message) {
    // Marked before any check, so a message that is malformed or of unknown type counts as
    // activity too.
    if (_intake) _intake->note();
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || type->is_null()) {
        _peerLog.logLine(senderOf(message), "unknown type", std::string(kLogPrefix) + "Unknown message type: null");
        return;
    }
    // A type that is present but not text is dropped without a log line, unlike a missing or null
    // one.
    if (!type->is_string()) return;
    // A reference into `message`, valid only during this call; it must not be carried into a
    // detached task.
    const auto& name = type->get_ref<const std::string&>();
    if (name == "ORDER_ACK") {
        _handleOrderAck(message);
    } else if (name == "ORDER_NEW") {
        // The handler takes its message by value, so the detached task owns a copy and can go on
        // after this call has returned and the caller's reference is gone. The other detached
        // handlers below rely on the same.
        startDetached(_handleOrderNew(message), std::string(kLogPrefix) + "ORDER_NEW");
    } else if (name == "ORDER_UPDATE") {
        startDetached(_handleOrderUpdate(message), std::string(kLogPrefix) + "ORDER_UPDATE");
    } else if (name == "ORDER_VOID") {
        startDetached(_handleOrderVoid(message), std::string(kLogPrefix) + "ORDER_VOID");
    } else if (name == "ORDER_RUSH") {
        startDetached(_handleOrderRush(message), std::string(kLogPrefix) + "ORDER_RUSH");
    } else if (name == "HANDSHAKE") {
        _handleHandshake(message);
    } else if (name == "UPDATE_BOOTSTRAP") {
        startDetached(_handleUpdateBootstrap(message), std::string(kLogPrefix) + "UPDATE_BOOTSTRAP");
    } else if (name == "HEARTBEAT_ACK") {
        // Nothing to do.
    } else if (name == "PING") {
        // A client that has not read the last one gets no other.
        _server.broadcastReply("PONG", [this] { return _outbound.buildPong(_ownStationId); });
    } else if (name == "SYNC_REQUEST") {
        // The server gets a builder instead of a finished message, so the station id is read when
        // the builder is called.
        _server.broadcastReply("SYNC_RESPONSE", [this] { return _outbound.buildSyncResponse(_ownStationId); });
    } else {
        // The gate kind stays "unknown type" whatever name arrived, so a sender that uses many
        // different names still draws on one allowance of log lines.
        _peerLog.logLine(senderOf(message), "unknown type", std::string(kLogPrefix) + "Unknown message type: " + name);
    }
}

// --- The message ledger's records.

void POSCommunicationService::restoreSeenMessageIds(const PosMessageLedger::Read& read) {
    _ledger.restore(read, _nowMillis());
}

void POSCommunicationService::restoreSeenMessageIds(const std::optional<std::string>& record) {
    _ledger.restoreOpen(record);
}

// Const, so the ledger itself is not changed: the id appears in the returned records but does not
// count as remembered until rememberMessageId is called. If storing the records fails, a re-send
// is therefore still taken as new.
PosMessageLedger::Records POSCommunicationService::seenMessageIdsRecordsWith(const std::string& messageId) const {
    return _ledger.recordsWith(messageId, _nowMillis());
}

std::string POSCommunicationService::seenMessageIdsRecordWith(const std::string& messageId) const {
    // Builds the full set of records and picks one, so it costs as much as
    // seenMessageIdsRecordsWith.
    for (const auto& [key, text] : seenMessageIdsRecordsWith(messageId)) {
        if (key == kSeenMessageIdsKey) return text;
    }
    // An empty JSON array keeps the result in the record's format even when the ledger returns no
    // record under that key.
    return "[]";
}

void POSCommunicationService::_sendTargetedMessage(const std::string& address, std::int64_t port, const Json& message,
                                                   const std::string& typeName) {
    // A failed send ends in the log and the method returns nothing, so callers cannot tell it from
    // a success and must not rely on delivery.
    try {
        _server.sendToAddress(address, port, message);
    } catch (...) {
        _peerLog.logError(address, "send failed",
                          std::string(kLogPrefix) + "Failed to send " + typeName + ": " +
                              detail::describeException(std::current_exception()));
    }
}

// The envelope's "message_id" as text; nullopt (handle, never acknowledge)
// when absent or null; throws when it is of another kind (drop silently).
// --- Pure helpers.

std::optional<std::string> resolveTrustedStoredBackendBaseUrl(const KDSSettings& settings) {
    // Blanks around the address are removed and a setting of blanks only counts as none, so
    // callers need no trimming or empty check of their own.
    const auto url = trimText(settings.backendBaseUrl());
    if (url.empty()) return std::nullopt;
    return std::string(url);
}

// The caller supplies the time in seconds since the epoch, not the milliseconds _nowMillis gives,
// so the answer for a given token can be checked at a fixed moment.
bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings, std::int64_t nowEpochSeconds) {
    if (trimText(settings.backendBaseUrl()).empty()) return false;
    return _isTrustedUpdateAccessToken(settings.updateDeviceToken(), nowEpochSeconds);
}

// The same rule without a given time. The address check is written out in both overloads and in
// resolveTrustedStoredBackendBaseUrl, so a change to what counts as an empty address has to be
// made in all three or they will disagree.
bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings) {
    if (trimText(settings.backendBaseUrl()).empty()) return false;
    return _isTrustedUpdateAccessToken(settings.updateDeviceToken());
}

} // namespace kds
