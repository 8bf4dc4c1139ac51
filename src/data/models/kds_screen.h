#pragma once
// Another display station as this station last heard of it on the network:
// an immutable value. Wherever the system asks whether two records stand for
// the same station it compares deviceId alone; operator== compares all fields.
//
// JSON form (toJson/fromJson; keys in this order, every key always written,
// absent values as null):
//   "deviceId" text, required
//   "stationName" text, required
//   "ipAddress" text, required (numeric address; commands go there)
//   "port" integer, required (any number read, truncated toward zero)
//   "commPort" integer (absent or null: 34444)
//   "isOnline" boolean (absent or null: true)
//   "lastSeen" local date-time text or null
//   "capabilities" list of text (absent or null: empty)
//   "prepExpoEnabled", "sendToNextEnabled", "multiClearEnabled" booleans
//       (absent or null: false)
//   "prepExpoTargetDeviceId", "sendToNextTargetDeviceId", "commMode",
//   "targetDeviceId" text or null
// A missing required key or a value of the wrong type fails with FormatError.
//
// Announcement payload (fromDiscovery; snake case keys): "device_id"
// ("UNKNOWN"), "station_name" ("Unknown"), "tcp_port" else "port" (9100),
// "comm_port" (34444), "capabilities", the flags "prep_expo_enabled",
// "send_to_next_enabled", "multi_clear_enabled" (true only for boolean true),
// "prep_expo_target_device", "send_to_next_target_device", "comm_mode",
// "target_device". A present text or integer key of the wrong type (a port as
// text or a fraction) fails with FormatError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/station_type.h"

namespace kds {

inline constexpr std::int64_t kDefaultScreenCommPort = 34444;
inline constexpr std::int64_t kDefaultScreenPrintPort = 9100;

class KDSScreen {
public:
    // Declaration order is the order of the JSON keys, the text form and equality.
    struct Fields {
        std::string deviceId;
        std::string stationName;
        std::string ipAddress;
        std::int64_t port = 0;
        std::int64_t commPort = kDefaultScreenCommPort;
        bool isOnline = true;
        std::optional<KdsDateTime> lastSeen;
        std::vector<std::string> capabilities;
        bool prepExpoEnabled = false;
        bool sendToNextEnabled = false;
        bool multiClearEnabled = false;
        std::optional<std::string> prepExpoTargetDeviceId;
        std::optional<std::string> sendToNextTargetDeviceId;
        std::optional<std::string> commMode;
        std::optional<std::string> targetDeviceId;

        bool operator==(const Fields&) const = default;
    };

    KDSScreen(std::string deviceId, std::string stationName, std::string ipAddress, std::int64_t port);
    explicit KDSScreen(Fields fields);

    const std::string& deviceId() const { return _fields.deviceId; }
    const std::string& stationName() const { return _fields.stationName; }
    const std::string& ipAddress() const { return _fields.ipAddress; }
    std::int64_t port() const { return _fields.port; }
    std::int64_t commPort() const { return _fields.commPort; }
    bool isOnline() const { return _fields.isOnline; }
    const std::optional<KdsDateTime>& lastSeen() const { return _fields.lastSeen; }
    // Read-only: the record is immutable.
    const std::vector<std::string>& capabilities() const { return _fields.capabilities; }
    bool prepExpoEnabled() const { return _fields.prepExpoEnabled; }
    bool sendToNextEnabled() const { return _fields.sendToNextEnabled; }
    bool multiClearEnabled() const { return _fields.multiClearEnabled; }
    const std::optional<std::string>& prepExpoTargetDeviceId() const { return _fields.prepExpoTargetDeviceId; }
    const std::optional<std::string>& sendToNextTargetDeviceId() const { return _fields.sendToNextTargetDeviceId; }
    const std::optional<std::string>& commMode() const { return _fields.commMode; }
    const std::optional<std::string>& targetDeviceId() const { return _fields.targetDeviceId; }
    const Fields& fields() const { return _fields; }

    template <typename Edit>
    KDSScreen copyWith(Edit&& edit) const {
        Fields next = _fields;
        edit(next);
        return KDSScreen(std::move(next));
    }

    bool operator==(const KDSScreen&) const = default;
    std::size_t hash() const;
    // "KDSScreen(deviceId: a, stationName: Grill, ...)"
    std::string toString() const;

    nlohmann::ordered_json toJson() const;
    // Throws FormatError ("Invalid KDSScreen JSON: ...").
    static KDSScreen fromJson(const nlohmann::ordered_json& json);
    // A record from an announcement payload and its sender's numeric address;
    // `now` becomes lastSeen. Throws FormatError ("Invalid discovery payload: ...").
    static KDSScreen fromDiscovery(const nlohmann::ordered_json& payload, const std::string& ipAddress,
                                   const KdsDateTime& now);

private:
    Fields _fields;
};

} // namespace kds

template <>
struct std::hash<kds::KDSScreen> {
    std::size_t operator()(const kds::KDSScreen& value) const noexcept { return value.hash(); }
};
