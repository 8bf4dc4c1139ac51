/*
 * Assembles the JSON messages that report bumped, forwarded and recalled orders to a point of sale
 * and that answer its orders, handshakes, pings and syncs. Each public builder fills a payload,
 * with addItemIdentity and addProgress writing the shared item keys, and hands it to _envelope for
 * the common outer fields. The JSON type keeps keys as inserted, so the order of the statements is
 * the order in the message. The clock is the only state, and the finished message is returned, not
 * sent.
 */
#include "services/pos/pos_outbound_message_service.h"

#include "core/utils/hex.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/utils/text_normalize.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

// Keeps the key in the message with null for none, whereas fields passed through trimmed are left
// out when blank. The text itself is not trimmed.
Json textOrNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

std::string trimmed(const std::optional<std::string>& value) {
    return value ? std::string(trimText(*value)) : std::string();
}

// The item fields ORDER_BUMPED and ITEM_BUMPED report alike.
void addProgress(Json& payload, const OrderItem& item) {
    // An item of quantity 3 with 0 remaining is reported as completed even when its own flag is
    // unset.
    const auto remaining = item.effectiveRemainingQuantity();
    payload["remaining_quantity"] = remaining;
    payload["is_completed"] = item.isCompleted() || remaining == 0;
}

// Callers run this before addProgress, which puts the identity keys ahead of the progress keys.
void addItemIdentity(Json& payload, const OrderItem& item) {
    payload["item_id"] = item.id();
    const auto syncLineId = trimmed(item.syncLineId());
    if (!syncLineId.empty()) payload["sync_line_id"] = syncLineId;
    payload["item_name"] = item.name();
    payload["quantity"] = item.quantity();
}

} // namespace

std::int64_t PosOutboundMessageService::_nowMillis() const {
    return _clock.now().millisSinceEpoch();
}

Json PosOutboundMessageService::_envelope(const std::string& type, std::int64_t timestampMs, const OptText& sourceId,
                                          const OptText& messageId, Json payload) const {
    Json message = Json::object();
    message["type"] = type;
    message["version"] = "1.0";
    message["timestamp"] = timestampMs;
    message["source_id"] = textOrNull(sourceId);
    // The acks, PONG and SYNC_RESPONSE pass none and so have no message_id at this level.
    const auto id = trimmed(messageId);
    if (!id.empty()) message["message_id"] = id;
    message["payload"] = std::move(payload);
    return message;
}

Json PosOutboundMessageService::buildOrderAck(const OptText& sourceId, const std::string& messageId,
                                              const OptText& orderId, const OptText& originalType) const {
    Json payload = Json::object();
    // This is the id of the message being acknowledged, so it goes inside the payload, and without
    // the trimming that _envelope does.
    payload["message_id"] = messageId;
    payload["order_id"] = textOrNull(orderId);
    payload["original_type"] = textOrNull(originalType);
    return _envelope("ORDER_ACK", _nowMillis(), sourceId, std::nullopt, std::move(payload));
}

Json PosOutboundMessageService::buildPong(const OptText& sourceId) const {
    // Json::object() is needed because a default Json is null, which would write a null payload
    // and not an empty one.
    return _envelope("PONG", _nowMillis(), sourceId, std::nullopt, Json::object());
}

Json PosOutboundMessageService::buildSyncResponse(const OptText& sourceId) const {
    Json payload = Json::object();
    // The lists are fixed: no order is looked up, so only the time and the source differ between
    // answers.
    payload["orders_to_add"] = Json::array();
    payload["orders_to_update"] = Json::array();
    payload["orders_to_cancel"] = Json::array();
    return _envelope("SYNC_RESPONSE", _nowMillis(), sourceId, std::nullopt, std::move(payload));
}

Json PosOutboundMessageService::buildHandshakeAck(std::int64_t activeOrders, const OptText& pairingSecret,
                                                  const OptText& sourceId, const OptText& challenge,
                                                  bool hasUpdateAccess, const OptText& stationName) const {
    Json payload = Json::object();
    payload["device_id"] = textOrNull(sourceId);
    payload["station_name"] = textOrNull(stationName);
    payload["status"] = "ready";
    payload["active_orders"] = activeOrders;
    payload["has_update_access"] = hasUpdateAccess;
    // The challenge is echoed in the same trimmed form that _buildBootstrapProof hashes, so a
    // receiver can check the proof against the echo. With a blank pairing secret the echo still
    // goes out, without a proof.
    const auto trimmedChallenge = trimmed(challenge);
    if (!trimmedChallenge.empty()) payload["handshake_challenge"] = trimmedChallenge;
    if (auto proof = _buildBootstrapProof(pairingSecret, challenge)) payload["bootstrap_proof"] = *proof;
    return _envelope("HANDSHAKE_ACK", _nowMillis(), sourceId, std::nullopt, std::move(payload));
}

// Writes challenge and proof just as buildHandshakeAck does but leaves out active_orders and
// has_update_access, so a change to the shared keys belongs in both.
Json PosOutboundMessageService::buildUpdateBootstrapAck(const OptText& pairingSecret, const OptText& sourceId,
                                                        const OptText& challenge, const OptText& stationName) const {
    Json payload = Json::object();
    payload["device_id"] = textOrNull(sourceId);
    payload["station_name"] = textOrNull(stationName);
    payload["status"] = "ready";
    const auto trimmedChallenge = trimmed(challenge);
    if (!trimmedChallenge.empty()) payload["handshake_challenge"] = trimmedChallenge;
    if (auto proof = _buildBootstrapProof(pairingSecret, challenge)) payload["bootstrap_proof"] = *proof;
    return _envelope("UPDATE_BOOTSTRAP_ACK", _nowMillis(), sourceId, std::nullopt, std::move(payload));
}

Json PosOutboundMessageService::_orderBumpedItemPayload(const OrderItem& item) {
    Json payload = Json::object();
    addItemIdentity(payload, item);
    addProgress(payload, item);
    return payload;
}

Json PosOutboundMessageService::buildOrderBumped(const OptText& sourceId, const std::string& messageId,
                                                 const Order& order, const OptText& stationName) const {
    // The clock is read once, so timestamp, bumped_at and duration_seconds describe the same
    // moment. The difference counts microseconds: 90,500,000 gives 90 seconds and -1,500,000 gives
    // -1.
    const auto now = _clock.now();
    const auto nowMs = now.millisSinceEpoch();
    // Integer division truncates toward zero, also for a start that lies ahead.
    const auto durationSeconds = (now - order.timingStartAt()).count() / 1'000'000;

    // Started as an array so that an order without items writes an empty list and not null.
    Json items = Json::array();
    for (const auto& item : order.items()) items.push_back(_orderBumpedItemPayload(item));

    Json payload = Json::object();
    payload["order_id"] = order.id();
    const auto posOrderId = trimmed(order.posOrderId());
    if (!posOrderId.empty()) payload["pos_order_id"] = posOrderId;
    payload["order_number"] = order.orderNumber();
    payload["bumped_at"] = nowMs;
    payload["duration_seconds"] = durationSeconds;
    payload["station"] = textOrNull(stationName);
    payload["items"] = std::move(items);
    return _envelope("ORDER_BUMPED", nowMs, sourceId, messageId, std::move(payload));
}

Json PosOutboundMessageService::buildItemBumped(const OptText& sourceId, const OrderItem& item,
                                                const std::string& messageId, const std::string& orderId,
                                                const OptText& stationName) const {
    Json payload = Json::object();
    payload["order_id"] = orderId;
    addItemIdentity(payload, item);
    // The values come from the item as passed in, so the message shows a bump only if the caller
    // has applied it to that item first.
    addProgress(payload, item);
    payload["station"] = textOrNull(stationName);
    return _envelope("ITEM_BUMPED", _nowMillis(), sourceId, messageId, std::move(payload));
}

Json PosOutboundMessageService::buildItemForwarded(std::int64_t deltaQuantity, const OptText& sourceId,
                                                   const OrderItem& item, const std::string& messageId,
                                                   const std::string& orderId, const OptText& fromStationName,
                                                   const std::string& toStationId,
                                                   const std::string& toStationName) const {
    Json payload = Json::object();
    payload["order_id"] = orderId;
    addItemIdentity(payload, item);
    // Written as given, beside the item's own quantity: forwarding 2 of an item of quantity 5
    // gives quantity 5 and delta_quantity 2.
    payload["delta_quantity"] = deltaQuantity;
    payload["from_station_id"] = textOrNull(sourceId);
    payload["from_station"] = textOrNull(fromStationName);
    payload["to_station_id"] = toStationId;
    payload["to_station"] = toStationName;
    return _envelope("ITEM_FORWARDED", _nowMillis(), sourceId, messageId, std::move(payload));
}

Json PosOutboundMessageService::buildOrderRecalled(const OptText& sourceId, const std::string& messageId,
                                                   const std::string& orderId) const {
    Json payload = Json::object();
    payload["order_id"] = orderId;
    return _envelope("ORDER_RECALLED", _nowMillis(), sourceId, messageId, std::move(payload));
}

std::optional<std::string> PosOutboundMessageService::_buildBootstrapProof(const OptText& pairingSecret,
                                                                           const OptText& challenge) {
    const auto secret = trimmed(pairingSecret);
    const auto message = trimmed(challenge);
    // HMAC would also give a digest for an empty key or message, so both are required before
    // hashing.
    if (secret.empty() || message.empty()) return std::nullopt;

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // The secret's characters serve as the key as they stand, with no hex decoding. HMAC takes the
    // key length as an int, hence the cast.
    const auto* result = HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
                              &length);
    // A failed HMAC is treated like a blank secret: the ack is built without bootstrap_proof.
    if (result == nullptr) return std::nullopt;

    // The buffer has room for the largest digest, but only length bytes are converted: 32 for
    // SHA-256, giving 64 digits without a tail of zeros.
    return toLowerHex(digest.data(), length);
}

} // namespace kds
