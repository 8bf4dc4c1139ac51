#pragma once
// Builds every message the station sends to a point of sale. Each builder
// returns one JSON object; keys appear in this order:
//   "type", "version" ("1.0"), "timestamp" (ms since the epoch, taken when
//   built), "source_id" (own station id or null), "message_id" (status
//   messages only, trimmed, left out when blank), "payload".
// Payload keys, in order (optional keys are left out, other absent values are
// written as null):
//   ORDER_ACK        message_id, order_id, original_type
//   PONG             (empty object)
//   SYNC_RESPONSE    orders_to_add, orders_to_update, orders_to_cancel (empty lists)
//   HANDSHAKE_ACK    device_id, station_name, status "ready", active_orders,
//                    has_update_access, [handshake_challenge], [bootstrap_proof]
//   UPDATE_BOOTSTRAP_ACK device_id, station_name, status "ready",
//                    [handshake_challenge], [bootstrap_proof]
//   ORDER_BUMPED     order_id, [pos_order_id], order_number, bumped_at (= timestamp),
//                    duration_seconds, station, items (one object per item:
//                    item_id, [sync_line_id], item_name, quantity,
//                    remaining_quantity, is_completed)
//   ITEM_BUMPED      order_id, item_id, [sync_line_id], item_name, quantity,
//                    remaining_quantity, is_completed, station
//   ITEM_FORWARDED   order_id, item_id, [sync_line_id], item_name, quantity,
//                    delta_quantity, from_station_id (= source_id), from_station,
//                    to_station_id, to_station
//   ORDER_RECALLED   order_id
// remaining_quantity is the item's remaining quantity, else its quantity;
// is_completed is true when the item is completed or that value is 0.
// duration_seconds: whole seconds, truncated toward zero, from the order's
// timing start to the build time. pos_order_id and sync_line_id are written
// trimmed and only when not blank. bootstrap_proof is HMAC-SHA256 of the
// trimmed challenge keyed with the trimmed pairing secret, 64 lower-case hex
// digits; left out when either is blank.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "data/models/order.h"
#include "data/models/order_item.h"

namespace kds {

class PosOutboundMessageService {
public:
    using Json = nlohmann::ordered_json;
    using OptText = std::optional<std::string>;

    // The clock gives "timestamp" and the bump duration; it must outlive the service.
    explicit PosOutboundMessageService(const Clock& clock) : _clock(clock) {}

    Json buildOrderAck(const OptText& sourceId, const std::string& messageId, const OptText& orderId,
                       const OptText& originalType) const;
    Json buildPong(const OptText& sourceId) const;
    Json buildSyncResponse(const OptText& sourceId) const;
    Json buildHandshakeAck(std::int64_t activeOrders, const OptText& pairingSecret, const OptText& sourceId,
                           const OptText& challenge, bool hasUpdateAccess, const OptText& stationName) const;
    Json buildUpdateBootstrapAck(const OptText& pairingSecret, const OptText& sourceId, const OptText& challenge,
                                 const OptText& stationName) const;

    Json buildOrderBumped(const OptText& sourceId, const std::string& messageId, const Order& order,
                          const OptText& stationName) const;
    Json buildItemBumped(const OptText& sourceId, const OrderItem& item, const std::string& messageId,
                         const std::string& orderId, const OptText& stationName) const;
    Json buildItemForwarded(std::int64_t deltaQuantity, const OptText& sourceId, const OrderItem& item,
                            const std::string& messageId, const std::string& orderId,
                            const OptText& fromStationName, const std::string& toStationId,
                            const std::string& toStationName) const;
    Json buildOrderRecalled(const OptText& sourceId, const std::string& messageId, const std::string& orderId) const;

private:
    // Tests check the proof through it.
    friend class PosOutboundMessageServiceTestPeer;

    static Json _orderBumpedItemPayload(const OrderItem& item);
    static OptText _buildBootstrapProof(const OptText& pairingSecret, const OptText& challenge);
    Json _envelope(const std::string& type, std::int64_t timestampMs, const OptText& sourceId,
                   const OptText& messageId, Json payload) const;
    std::int64_t _nowMillis() const;

    const Clock& _clock;
};

} // namespace kds
