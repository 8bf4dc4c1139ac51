#include "services/pos/pos_communication_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QMetaObject>

#include <climits>
#include <regex>

#include "core/async/task.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "data/models/order_limits.h"
#include "services/clover/clover_link_identity.h"
#include "services/pos/pos_message_fields.h"
#include "core/utils/text_normalize.h"
#include "services/pos/update_access_token.h"

namespace kds {

namespace {

constexpr std::string_view kLogPrefix = "POSCommunicationService: ";

// The sender's address the listener set, which keys the per-peer log gate.
std::string senderOf(const nlohmann::ordered_json& message) {
    const auto found = message.find("_clientAddress");
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Every character (UTF-8 sequence) that is not an ASCII letter, digit, "_" or
// "-" becomes one "_".
std::string sanitizeIdPart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (byte >= 0xC0) {
            while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
        }
        const bool keep = length == 1 && ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                          (byte >= '0' && byte <= '9') || byte == '_' || byte == '-');
        out.push_back(keep ? static_cast<char>(byte) : '_');
        i += length;
    }
    return out;
}

using namespace pos_fields;

std::string textOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}


} // namespace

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
    _peerLog.setClock(&_clock);
    _messageSubscription = _server.messageStream().listen([this](const Json& message) { _handleMessage(message); });
    _connectionSubscription =
        _server.connectionStream().listen([this](const bool& connected) { _connectionStream.add(connected); });
}

POSCommunicationService::~POSCommunicationService() {
    for (auto& entry : _pendingStatusMessages) {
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
    if (_intake) _intake->note();
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || type->is_null()) {
        _peerLog.logLine(senderOf(message), "unknown type", std::string(kLogPrefix) + "Unknown message type: null");
        return;
    }
    if (!type->is_string()) return;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "ORDER_ACK") {
        _handleOrderAck(message);
    } else if (name == "ORDER_NEW") {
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
        _server.broadcastReply("SYNC_RESPONSE", [this] { return _outbound.buildSyncResponse(_ownStationId); });
    } else {
        _peerLog.logLine(senderOf(message), "unknown type", std::string(kLogPrefix) + "Unknown message type: " + name);
    }
}

std::string POSCommunicationService::_ackMessageId(const Json& message) {
    if (!message.is_object()) return {};
    const auto payload = message.find("payload");
    if (payload != message.end() && payload->is_object()) {
        const auto id = payload->find("message_id");
        if (id != payload->end() && !id->is_null()) return std::string(trimText(textOf(*id)));
    }
    const auto id = message.find("message_id");
    if (id != message.end() && !id->is_null()) return std::string(trimText(textOf(*id)));
    return {};
}

void POSCommunicationService::_handleOrderAck(const Json& message) {
    const auto id = _ackMessageId(message);
    if (id.empty()) return;
    const auto it = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                 [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
    if (it == _pendingStatusMessages.end()) return;
    _retireTimer(std::move(it->timer));
    _pendingStatusMessages.erase(it);
}

// --- Duplicate suppression and acknowledgement.

bool POSCommunicationService::_isDuplicateMessage(const std::optional<std::string>& messageId, const Json& message) {
    if (!messageId || trimText(*messageId).empty()) return false;
    if (!_ledger.contains(*messageId)) return false;
    _sendOrderAck(message, messageId);
    return true;
}

void POSCommunicationService::_rememberMessageId(const std::optional<std::string>& messageId) {
    if (!messageId || trimText(*messageId).empty()) return;
    _ledger.remember(*messageId, _nowMillis());
}

void POSCommunicationService::restoreSeenMessageIds(const PosMessageLedger::Read& read) {
    _ledger.restore(read, _nowMillis());
}

void POSCommunicationService::restoreSeenMessageIds(const std::optional<std::string>& record) {
    _ledger.restoreOpen(record);
}

PosMessageLedger::Records POSCommunicationService::seenMessageIdsRecordsWith(const std::string& messageId) const {
    return _ledger.recordsWith(messageId, _nowMillis());
}

std::string POSCommunicationService::seenMessageIdsRecordWith(const std::string& messageId) const {
    for (const auto& [key, text] : seenMessageIdsRecordsWith(messageId)) {
        if (key == kSeenMessageIdsKey) return text;
    }
    return "[]";
}

void POSCommunicationService::_sendOrderAck(const Json& message, const std::optional<std::string>& messageId) {
    if (!messageId || trimText(*messageId).empty()) return;
    const auto address = message.find("_clientAddress");
    const auto port = message.find("_clientPort");
    if (address == message.end() || address->is_null() || port == message.end() || port->is_null()) return;
    try {
        std::optional<std::string> orderId;
        const auto payload = optionalObject(message, "payload");
        if (payload) {
            orderId = optionalText(*payload, "order_id");
            if (!orderId) {
                if (const auto order = optionalObject(*payload, "order")) orderId = optionalText(*order, "id");
            }
        }
        const auto ack = _outbound.buildOrderAck(_ownStationId, *messageId, orderId, optionalText(message, "type"));
        _server.sendToAddress(requiredText(message, "_clientAddress"), requiredInteger(message, "_clientPort"), ack);
        if (_intake) _intake->note();
    } catch (...) {
        _peerLog.logError(senderOf(message), "ack failed",
                          std::string(kLogPrefix) + "Failed to send ORDER_ACK: " +
                              detail::describeException(std::current_exception()));
    }
}

void POSCommunicationService::_sendTargetedMessage(const std::string& address, std::int64_t port, const Json& message,
                                                   const std::string& typeName) {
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
namespace {
struct DropMessage {};

std::optional<std::string> messageIdOf(const nlohmann::ordered_json& message) {
    const auto id = message.find("message_id");
    if (id == message.end() || id->is_null()) return std::nullopt;
    if (!id->is_string()) throw DropMessage{};
    return id->get<std::string>();
}

// Publishes the record on its durable stream when the engine listens there
// and waits for its decision; otherwise publishes the plain value and goes on.
// Only the waiting side of the handle is kept here, so a record the engine
// drops undecided fails the wait instead of hanging it.
template <typename Record, typename Value>
Task<> handOver(Stream<Record>& durable, Stream<Value>& plain, Value value, std::optional<std::string> messageId) {
    if (durable.hasListener()) {
        if (messageId && trimText(*messageId).empty()) messageId.reset();
        Record record(value, std::move(messageId));
        auto decided = record.completion().result();
        durable.add(std::move(record));
        co_await decided;
    } else {
        plain.add(std::move(value));
    }
}
} // namespace

Task<bool> POSCommunicationService::_admit(const Json& message, std::optional<std::string>& messageId) {
    try {
        messageId = messageIdOf(message);
    } catch (const DropMessage&) {
        co_return false;
    }
    if (_isDuplicateMessage(messageId, message)) co_return false;
    if (!messageId || trimText(*messageId).empty()) co_return true;
    const auto running = _inFlightIds.find(*messageId);
    if (running == _inFlightIds.end()) {
        _inFlightIds.emplace(*messageId, Completion<bool>());
        co_return true;
    }
    // A copy of a message being handled gets the answer the first one gets.
    bool acknowledged = false;
    try {
        acknowledged = co_await running->second.result();
    } catch (...) {
        acknowledged = false;
    }
    if (acknowledged) _sendOrderAck(message, messageId);
    co_return false;
}

void POSCommunicationService::_settle(const std::optional<std::string>& messageId, bool acknowledged) {
    if (!messageId) return;
    const auto running = _inFlightIds.find(*messageId);
    if (running == _inFlightIds.end()) return;
    Completion<bool> outcome = running->second;
    _inFlightIds.erase(running);
    outcome.complete(acknowledged);
}

// --- Orders, updates, voids, rush.

Task<> POSCommunicationService::_handleOrderNew(Json message) {
    std::optional<std::string> messageId;
    auto admitting = _admit(message, messageId);
    if (!co_await std::move(admitting)) co_return;
    bool acknowledged = false;
    try {
        const auto payload = optionalObject(message, "payload");
        if (!payload) throw FormatError("\"payload\" is missing");
        const auto orderObject = optionalObject(*payload, "order");
        if (!orderObject) throw FormatError("\"order\" is missing");
        _syncStationNameFromOrderPayload(*orderObject);
        const auto order = _parseOrder(*orderObject, _clock.now());
        // Refused here, before anything is stored: an order the store could
        // not hold under its id, or beyond the order limits.
        if (const auto problem = orderIdProblem(order.id())) throw FormatError("Order refused: " + *problem);
        if (const auto problem = orderLimitProblem(order)) throw FormatError("Order refused: " + *problem);
        auto handing = handOver(_inboundOrderStream, _orderStream, order, messageId);
        co_await std::move(handing);
        logLine(std::string(kLogPrefix) + "Received new order #" + order.orderNumber());
        _rememberMessageId(messageId);
        _sendOrderAck(message, messageId);
        acknowledged = true;
    } catch (...) {
        _peerLog.logError(senderOf(message), "order failed",
                          std::string(kLogPrefix) + "Failed to process order: " +
                              detail::describeException(std::current_exception()));
    }
    _settle(messageId, acknowledged);
}

Task<> POSCommunicationService::_handleOrderUpdate(Json message) {
    std::optional<std::string> messageId;
    std::optional<Json> payload;
    auto admitting = _admit(message, messageId);
    if (!co_await std::move(admitting)) co_return;
    {
        const auto found = message.find("payload");
        const auto changes = found == message.end() ? found : found->find("changes");
        if (found == message.end() || !found->is_object() ||
            (changes != found->end() && !changes->is_null() && !changes->is_object())) {
            _settle(messageId, false);
            co_return;
        }
        payload = *found;
    }
    bool acknowledged = false;
    try {
        auto handing = handOver(_inboundOrderUpdateStream, _orderUpdateStream, *payload, messageId);
        co_await std::move(handing);
        _rememberMessageId(messageId);
        _sendOrderAck(message, messageId);
        acknowledged = true;
    } catch (...) {
        _peerLog.logError(senderOf(message), "update failed",
                          std::string(kLogPrefix) + "Failed to parse order update: " +
                              detail::describeException(std::current_exception()));
    }
    _settle(messageId, acknowledged);
}

Task<> POSCommunicationService::_handleOrderVoid(Json message) {
    std::optional<std::string> messageId;
    auto admitting = _admit(message, messageId);
    if (!co_await std::move(admitting)) co_return;
    bool acknowledged = false;
    try {
        const auto payload = optionalObject(message, "payload");
        const auto orderId = payload ? optionalText(*payload, "order_id") : std::nullopt;
        if (!orderId || trimText(*orderId).empty()) {
            _peerLog.logLine(senderOf(message), "void without id",
                             std::string(kLogPrefix) + "Ignoring ORDER_VOID without order_id");
        } else {
            auto handing = handOver(_inboundOrderVoidStream, _orderVoidStream, *orderId, messageId);
            co_await std::move(handing);
            _rememberMessageId(messageId);
            _sendOrderAck(message, messageId);
            acknowledged = true;
        }
    } catch (...) {
        _peerLog.logError(senderOf(message), "void failed",
                          std::string(kLogPrefix) + "Failed to parse order void: " +
                              detail::describeException(std::current_exception()));
    }
    _settle(messageId, acknowledged);
}

Task<> POSCommunicationService::_handleOrderRush(Json message) {
    std::optional<std::string> messageId;
    auto admitting = _admit(message, messageId);
    if (!co_await std::move(admitting)) co_return;
    bool acknowledged = false;
    try {
        const auto payload = optionalObject(message, "payload");
        Json update = Json::object();
        update["type"] = "rush";
        if (payload) {
            for (auto it = payload->begin(); it != payload->end(); ++it) update[it.key()] = it.value();
        }
        // Acknowledged once the engine stored the flag with the message id,
        // so neither a kill nor a restart's re-send can undo or repeat it.
        auto handing = handOver(_inboundOrderUpdateStream, _orderUpdateStream, std::move(update), messageId);
        co_await std::move(handing);
        _rememberMessageId(messageId);
        _sendOrderAck(message, messageId);
        acknowledged = true;
    } catch (...) {
        _peerLog.logError(senderOf(message), "rush failed",
                          std::string(kLogPrefix) + "Failed to parse rush update: " +
                              detail::describeException(std::current_exception()));
    }
    _settle(messageId, acknowledged);
}

// --- Station identity, names and languages.

bool POSCommunicationService::_shouldAdoptStationIdentity(const std::optional<std::string>& ownId,
                                                          const std::optional<std::string>& ownName,
                                                          const std::optional<std::string>& offeredId,
                                                          const std::optional<std::string>& offeredName) {
    if (!offeredId || offeredId->empty() || !offeredName || offeredName->empty() || !ownId || ownId->empty()) {
        return false;
    }
    static const std::regex generatedId("^KDS-[A-Z0-9]{8}$");
    if (!std::regex_match(*ownId, generatedId)) return false;
    // The station keeps ids the settings and the link identity would refuse.
    if (!CloverLinkIdentity::isValidScreenId(std::string(trimText(*offeredId)))) return false;
    const auto own = toLowerAscii(ownName ? trimText(*ownName) : std::string_view());
    if (!own.empty() && own != toLowerAscii(trimText(*offeredName))) {
        return own == "kitchen" || own == "kds" || own == "velkokds" || own == "velko kds";
    }
    return true;
}

void POSCommunicationService::_applyStationIdentity(const std::string& id, const std::string& name) {
    const std::string trimmedId(trimText(id));
    const std::string trimmedName(trimText(name));
    if (trimmedId.empty() || trimmedName.empty()) return;
    const bool changed = _ownStationId != trimmedId || _ownStationName != trimmedName;
    _ownStationId = trimmedId;
    _ownStationName = trimmedName;
    if (changed) _stationIdentityUpdateStream.add(StationIdentityUpdate{trimmedId, trimmedName});
}

void POSCommunicationService::_applyStationName(const std::string& name) {
    const std::string trimmed(trimText(name));
    if (trimmed.empty() || _ownStationName == trimmed) return;
    _ownStationName = trimmed;
    _stationNameUpdateStream.add(trimmed);
}

void POSCommunicationService::_syncStationNameFromOrderPayload(const Json& orderObject) {
    const auto name = optionalText(orderObject, "station_name");
    if (name) _applyStationName(*name);
}

void POSCommunicationService::_applyBusinessLanguages(const std::optional<AppLanguageSettings>& languages) {
    if (!languages) return;
    if (_lastBusinessLanguages == languages) return;
    _lastBusinessLanguages = languages;
    _businessLanguagesUpdateStream.add(*languages);
}

std::string POSCommunicationService::_handshakeKey(const std::string& address, std::int64_t port) {
    return address + ":" + std::to_string(port);
}

bool POSCommunicationService::_isVerifiedHandshakeExpired(const _VerifiedHandshake& handshake) const {
    return handshake.expiresAt.isBefore(_clock.now());
}

void POSCommunicationService::_cleanupExpiredVerifiedHandshakes() {
    std::erase_if(_verifiedHandshakes, [this](const auto& entry) { return _isVerifiedHandshakeExpired(entry.second); });
}

void POSCommunicationService::_handleHandshake(const Json& message) {
    _cleanupExpiredVerifiedHandshakes();
    std::optional<std::string> address;
    std::optional<std::int64_t> port;
    std::optional<std::string> offeredId, offeredName, challenge;
    std::optional<AppLanguageSettings> languages;
    try {
        address = optionalText(message, "_clientAddress");
        port = optionalInteger(message, "_clientPort");
        const auto payload = optionalObject(message, "payload").value_or(Json::object());
        const auto trimmedText = [&](const char* key) -> std::optional<std::string> {
            const auto value = optionalText(payload, key);
            if (!value) return std::nullopt;
            return std::string(trimText(*value));
        };
        offeredId = trimmedText("station_id");
        offeredName = trimmedText("station_name");
        challenge = trimmedText("handshake_challenge");
        const auto found = payload.find("languages");
        if (found != payload.end()) languages = AppLanguageSettings::fromPayload(*found);
    } catch (...) {
        // A wrongly typed handshake is answered by nobody.
        return;
    }
    const std::string ownId = _ownStationId ? std::string(trimText(*_ownStationId)) : std::string();
    const bool sameId = offeredId && !offeredId->empty() && !ownId.empty() && *offeredId == ownId;
    const bool adopt = _shouldAdoptStationIdentity(ownId, _ownStationName, offeredId, offeredName);
    if (adopt) {
        _applyStationIdentity(*offeredId, *offeredName);
    } else if (sameId && offeredName && !offeredName->empty()) {
        _applyStationName(*offeredName);
    }
    if (!address || !port || (!sameId && !adopt)) return;

    _applyBusinessLanguages(languages);
    if (challenge && !challenge->empty()) {
        _verifiedHandshakes[_handshakeKey(*address, *port)] = _VerifiedHandshake{
            *offeredId, *challenge, _clock.now().add(std::chrono::duration_cast<std::chrono::microseconds>(
                                        kVerifiedHandshakeLifetime))};
    }
    const auto ack = _outbound.buildHandshakeAck(_activeOrderCount, _resolveBootstrapVerifier(), _ownStationId,
                                                 challenge, _hasUpdateAccess ? _hasUpdateAccess() : false,
                                                 _ownStationName);
    _sendTargetedMessage(*address, *port, ack, "HANDSHAKE_ACK");
    _peerLog.logLine(*address, "handshake",
                     std::string(kLogPrefix) + "Handshake completed with " + *address + ":" + std::to_string(*port));
}

// --- Status messages.

std::string POSCommunicationService::_nextStatusMessageId(const std::string& type, const std::string& orderId) {
    const auto source = _ownStationId ? trimText(*_ownStationId) : std::string_view();
    const auto order = trimText(orderId);
    ++_statusMessageSequence;
    return sanitizeIdPart(type) + "-" + sanitizeIdPart(source.empty() ? std::string_view("kds") : source) + "-" +
           sanitizeIdPart(order.empty() ? std::string_view("order") : order) + "-" + std::to_string(_nowMillis()) +
           "-" + std::to_string(_statusMessageSequence);
}

void POSCommunicationService::_sendStatusMessage(Json message) {
    const auto id = _ackMessageId(message);
    // Without an id nothing could ever acknowledge it: sent once, not kept.
    if (id.empty()) {
        _server.broadcast(message);
        return;
    }
    // A newer message under the same id replaces the waiting one.
    const auto old = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                  [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
    if (old != _pendingStatusMessages.end()) {
        _retireTimer(std::move(old->timer));
        _pendingStatusMessages.erase(old);
    }
    const auto serial = ++_pendingSerial;
    _pendingStatusMessages.push_back(PendingPosStatusMessage{id, std::move(message), 0, nullptr, serial});
    _sendAttempt(id, serial);
    const auto entry = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                    [&](const PendingPosStatusMessage& e) { return e.serial == serial; });
    if (entry == _pendingStatusMessages.end()) return;
    entry->timer = _scheduler.every(std::chrono::seconds(1), [this, id, serial] { _sendAttempt(id, serial); });
}

void POSCommunicationService::_sendAttempt(const std::string& messageId, std::uint64_t serial) {
    const auto entry = std::find_if(_pendingStatusMessages.begin(), _pendingStatusMessages.end(),
                                    [&](const PendingPosStatusMessage& e) { return e.messageId == messageId; });
    if (entry == _pendingStatusMessages.end() || entry->serial != serial) return;
    if (entry->sends < kMaxStatusSends) {
        ++entry->sends;
        const auto message = entry->message; // the broadcast may not touch the table, but stay safe
        _server.broadcast(message);
        return;
    }
    _retireTimer(std::move(entry->timer));
    _pendingStatusMessages.erase(entry);
}

void POSCommunicationService::_retireTimer(std::unique_ptr<TimerHandle> timer) {
    if (!timer) return;
    timer->cancel();
    auto* handle = timer.release();
    QMetaObject::invokeMethod(_context.get(), [handle] { delete handle; }, Qt::QueuedConnection);
}

void POSCommunicationService::notifyOrderBumped(const Order& order) {
    try {
        const auto id = _nextStatusMessageId("ORDER_BUMPED", order.id());
        _sendStatusMessage(_outbound.buildOrderBumped(_ownStationId, id, order, _ownStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ORDER_BUMPED: " +
                 detail::describeException(std::current_exception()));
    }
}

void POSCommunicationService::notifyOrderRecalled(const std::string& orderId) {
    try {
        const auto id = _nextStatusMessageId("ORDER_RECALLED", orderId);
        _sendStatusMessage(_outbound.buildOrderRecalled(_ownStationId, id, orderId));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ORDER_RECALLED: " +
                 detail::describeException(std::current_exception()));
    }
}

void POSCommunicationService::notifyItemBumped(const std::string& orderId, const OrderItem& item) {
    try {
        const auto id = _nextStatusMessageId("ITEM_BUMPED", orderId);
        _sendStatusMessage(_outbound.buildItemBumped(_ownStationId, item, id, orderId, _ownStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ITEM_BUMPED: " +
                 detail::describeException(std::current_exception()));
    }
}

void POSCommunicationService::notifyItemForwarded(std::int64_t deltaQuantity, const OrderItem& item,
                                                  const std::string& orderId, const std::string& toStationId,
                                                  const std::string& toStationName) {
    try {
        const auto id = _nextStatusMessageId("ITEM_FORWARDED", orderId);
        _sendStatusMessage(_outbound.buildItemForwarded(deltaQuantity, _ownStationId, item, id, orderId,
                                                        _ownStationName, toStationId, toStationName));
    } catch (...) {
        logError(std::string(kLogPrefix) + "Failed to queue ITEM_FORWARDED: " +
                 detail::describeException(std::current_exception()));
    }
}

// --- Pure helpers.

std::optional<std::string> resolveTrustedStoredBackendBaseUrl(const KDSSettings& settings) {
    const auto url = trimText(settings.backendBaseUrl());
    if (url.empty()) return std::nullopt;
    return std::string(url);
}

bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings, std::int64_t nowEpochSeconds) {
    if (trimText(settings.backendBaseUrl()).empty()) return false;
    return _isTrustedUpdateAccessToken(settings.updateDeviceToken(), nowEpochSeconds);
}

bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings) {
    if (trimText(settings.backendBaseUrl()).empty()) return false;
    return _isTrustedUpdateAccessToken(settings.updateDeviceToken());
}

} // namespace kds
