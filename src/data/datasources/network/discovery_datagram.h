#pragma once
// The datagrams of station discovery: one UTF-8 JSON object each, envelope
// keys in this order:
//   "type" "DISCOVERY_ANNOUNCE" | "DISCOVERY_REQUEST" (a received
//          "DISCOVERY_RESPONSE" reads like an announcement; none is sent)
//   "version" "1.0", "timestamp" ms since the epoch, "source_id" own device id,
//   "payload" announce: device_id, station_name, tcp_port (9100), comm_port,
//             capabilities ["prep","receive"], comm_mode, target_device,
//             prep_expo_enabled, send_to_next_enabled, multi_clear_enabled,
//             prep_expo_target_device, send_to_next_target_device;
//             request: {}
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/models/kds_screen.h"

namespace kds {

// What this station announces about itself.
struct UDPDiscoveryAnnouncedValues {
    std::optional<std::string> deviceId;
    std::optional<std::string> stationName;
    std::int64_t commPort = kDefaultScreenCommPort;
    std::string commMode = "disabled";
    std::optional<std::string> targetDevice;
    std::optional<std::string> prepExpoTargetDevice;
    std::optional<std::string> sendToNextTargetDevice;
    bool prepExpoEnabled = false;
    bool sendToNextEnabled = false;
    bool multiClearEnabled = false;

    bool operator==(const UDPDiscoveryAnnouncedValues&) const = default;
};

// A received datagram, read as far as its envelope.
struct DiscoveryDatagram {
    enum class Kind {
        untyped,      // no "type", or null: ignored
        request,      // "DISCOVERY_REQUEST"
        announcement, // "DISCOVERY_ANNOUNCE" or "DISCOVERY_RESPONSE"
        other,        // any other type: ignored
    };
    Kind kind = Kind::untyped;
    nlohmann::ordered_json message;

    // Throws FormatError for text that is not one JSON object (malformed
    // UTF-8 and nesting deeper than the bound included) and for a "type"
    // that is not text.
    static DiscoveryDatagram read(std::string_view bytes);
    // The "payload" object; null when absent or null. Throws FormatError
    // when it is something else.
    const nlohmann::ordered_json* payload() const;

    static QByteArray announcement(const UDPDiscoveryAnnouncedValues& values, std::int64_t timestampMillis);
    static QByteArray request(const std::optional<std::string>& sourceId, std::int64_t timestampMillis);
};

} // namespace kds
