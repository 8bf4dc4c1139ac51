/*
 * Reads and builds the JSON datagrams of device discovery. Incoming bytes are parsed and sorted by
 * "type" in read(), while payload() checks the body only when asked. Outgoing announcements and
 * requests share one envelope, so both carry the same header fields.
 */
#include "data/datasources/network/discovery_datagram.h"

#include "core/errors.h"
#include "core/utils/bounded_json.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Keys go out in the order they are assigned, since the JSON type is ordered. A missing source id
// is sent as null, not omitted.
Json envelope(const char* type, const std::optional<std::string>& sourceId, std::int64_t timestampMillis,
              Json payload) {
    Json out = Json::object();
    out["type"] = type;
    out["version"] = "1.0";
    out["timestamp"] = timestampMillis;
    out["source_id"] = optionalText(sourceId);
    out["payload"] = std::move(payload);
    return out;
}

} // namespace

// Throws on malformed or non-object JSON and on a "type" that is not text. A missing or null type
// is accepted and leaves kind at its initial value; an unknown one becomes Kind::other.
DiscoveryDatagram DiscoveryDatagram::read(std::string_view bytes) {
    DiscoveryDatagram datagram;
    // nlohmann rejects malformed UTF-8, so a parse covers both checks.
    datagram.message = parseBoundedJsonOrThrow<Json>(bytes);
    if (!datagram.message.is_object()) throw FormatError("datagram is not a JSON object");
    const auto it = datagram.message.find("type");
    if (it == datagram.message.end() || it->is_null()) return datagram;
    if (!it->is_string()) throw FormatError("\"type\" must be text");
    const auto& type = it->get_ref<const std::string&>();
    // Announcements and responses become one kind, so callers that need to tell them apart must
    // look at the message itself.
    if (type == "DISCOVERY_REQUEST") datagram.kind = Kind::request;
    else if (type == "DISCOVERY_ANNOUNCE" || type == "DISCOVERY_RESPONSE") datagram.kind = Kind::announcement;
    else datagram.kind = Kind::other;
    return datagram;
}

// The pointer refers into message, so it is valid only while this datagram lives and its message
// is unchanged. Null means no payload; one of the wrong type throws here, not in read().
const Json* DiscoveryDatagram::payload() const {
    const auto it = message.find("payload");
    if (it == message.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw FormatError("\"payload\" must be an object");
    return &*it;
}

QByteArray DiscoveryDatagram::announcement(const UDPDiscoveryAnnouncedValues& values, std::int64_t timestampMillis) {
    Json payload = Json::object();
    payload["device_id"] = optionalText(values.deviceId);
    payload["station_name"] = optionalText(values.stationName);
    // The print port is a constant, whereas the comm port below comes from the caller's values.
    payload["tcp_port"] = kDefaultScreenPrintPort;
    payload["comm_port"] = values.commPort;
    payload["capabilities"] = Json::array({"prep", "receive"});
    payload["comm_mode"] = values.commMode;
    payload["target_device"] = optionalText(values.targetDevice);
    payload["prep_expo_enabled"] = values.prepExpoEnabled;
    payload["send_to_next_enabled"] = values.sendToNextEnabled;
    payload["multi_clear_enabled"] = values.multiClearEnabled;
    payload["prep_expo_target_device"] = optionalText(values.prepExpoTargetDevice);
    payload["send_to_next_target_device"] = optionalText(values.sendToNextTargetDevice);
    // The device id goes out twice, as source_id and as device_id in the payload. dump() throws if
    // a text is not valid UTF-8.
    return QByteArray::fromStdString(
        envelope("DISCOVERY_ANNOUNCE", values.deviceId, timestampMillis, std::move(payload)).dump());
}

QByteArray DiscoveryDatagram::request(const std::optional<std::string>& sourceId, std::int64_t timestampMillis) {
    return QByteArray::fromStdString(envelope("DISCOVERY_REQUEST", sourceId, timestampMillis, Json::object()).dump());
}

} // namespace kds
