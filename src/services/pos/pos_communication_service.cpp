#include "services/pos/pos_communication_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/task.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/pos/update_access_token.h"

namespace kds {

namespace {

constexpr std::string_view kLogPrefix = "POSCommunicationService: ";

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

std::string textOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

POSCommunicationService::POSCommunicationService(TCPServer& server, UpdateAccessResolver hasUpdateAccess,
                                                 BackendBaseUrlResolver backendBaseUrl,
                                                 PairingSecretResolver pairingSecret, const Clock* clock)
    : _server(server),
      _hasUpdateAccess(std::move(hasUpdateAccess)),
      _backendBaseUrl(std::move(backendBaseUrl)),
      _pairingSecret(std::move(pairingSecret)),
      _clock(clock ? *clock : _systemClock),
      _outbound(_clock) {
    _messageSubscription = _server.messageStream().listen([this](const Json& message) { _handleMessage(message); });
    _connectionSubscription =
        _server.connectionStream().listen([this](const bool& connected) { _connectionStream.add(connected); });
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
    if (!message.is_object()) return;
    const auto type = message.find("type");
    if (type == message.end() || type->is_null()) {
        logLine(std::string(kLogPrefix) + "Unknown message type: null");
        return;
    }
    if (!type->is_string()) return;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "ORDER_ACK") {
        _handleOrderAck(message);
        return;
    }
    static const std::vector<std::string> kRoutedElsewhere = {
        "HANDSHAKE", "UPDATE_BOOTSTRAP", "ORDER_NEW", "ORDER_UPDATE", "ORDER_VOID",
        "ORDER_RUSH", "HEARTBEAT_ACK",   "PING",      "SYNC_REQUEST"};
    // The other known types belong to the order intake and the handshake;
    // until those are wired in here they are dropped without a log line.
    if (std::find(kRoutedElsewhere.begin(), kRoutedElsewhere.end(), name) != kRoutedElsewhere.end()) return;
    logLine(std::string(kLogPrefix) + "Unknown message type: " + name);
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
    std::erase_if(_pendingStatusMessages, [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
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
    // Without an id nothing could ever acknowledge it: such a message is sent
    // once to the connected clients and not kept.
    if (id.empty()) return;
    // A newer message under the same id replaces the waiting one.
    std::erase_if(_pendingStatusMessages, [&](const PendingPosStatusMessage& entry) { return entry.messageId == id; });
    _pendingStatusMessages.push_back(PendingPosStatusMessage{id, std::move(message), 0, nullptr});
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
