#pragma once
// Station discovery: the values this station announces to its peers, the list
// of stations heard from (in the order they first appeared) and the broadcast
// stream of that whole list.
//
// Constants: UDP port 5355, multicast group 239.255.42.100 and broadcast
// 255.255.255.255 (in this order), message version "1.0", 5-second announce
// period, a station is stale after more than 30 whole seconds of silence.
//
// This build keeps the announced values and the list but opens no socket yet:
// _openSocket() reports that no socket is open and _announce() sends nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/stream.h"
#include "core/async/task.h"
#include "data/models/kds_screen.h"

namespace kds {

inline constexpr int kDiscoveryPort = 5355;
inline constexpr const char* kDiscoveryMulticastGroup = "239.255.42.100";
inline constexpr const char* kDiscoveryBroadcastAddress = "255.255.255.255";
inline constexpr int kDiscoveryPeriodSeconds = 5;

// The named values of UDPDiscovery::start.
struct UDPDiscoveryStartOptions {
    std::string commMode = "disabled";
    std::int64_t commPort = kDefaultScreenCommPort;
    std::optional<std::string> deviceId;
    std::optional<std::string> stationName;
    bool prepExpoEnabled = false;
    bool sendToNextEnabled = false;
    bool multiClearEnabled = false;
    std::optional<std::string> prepExpoTargetDevice;
    std::optional<std::string> sendToNextTargetDevice;
};

// The named values of UDPDiscovery::updateDeviceInfo: every value given
// replaces the announced one, none leaves it; a clear flag makes that target
// none and wins over a value given in the same call.
struct UDPDiscoveryDeviceInfo {
    std::optional<std::string> deviceId;
    std::optional<std::string> stationName;
    std::optional<std::string> commMode;
    std::optional<std::string> targetDevice;
    std::optional<bool> prepExpoEnabled;
    std::optional<bool> sendToNextEnabled;
    std::optional<bool> multiClearEnabled;
    std::optional<std::string> prepExpoTargetDevice;
    std::optional<std::string> sendToNextTargetDevice;
    bool clearTargetDevice = false;
    bool clearPrepExpoTargetDevice = false;
    bool clearSendToNextTargetDevice = false;
};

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

class UDPDiscovery {
public:
    UDPDiscovery() = default;
    UDPDiscovery(const UDPDiscovery&) = delete;
    UDPDiscovery& operator=(const UDPDiscovery&) = delete;

    // Stores the announced values (general target none), marks discovery as
    // started and opens the socket; true when the socket is open. Never fails.
    Task<bool> start(UDPDiscoveryStartOptions options);
    // Changes the announced values and announces at once.
    void updateDeviceInfo(const UDPDiscoveryDeviceInfo& info);
    void requestDiscovery();
    // Restarts the socket; false when discovery was never started.
    Task<bool> refreshDiscovery();

    // One announcement heard from `senderAddress` (its "payload" object): the
    // station's record replaces the earlier one in its place, or is appended,
    // and the whole list is published. A payload without "device_id", or with
    // this station's own id, changes nothing. Values of the wrong type throw
    // FormatError. The datagram handler of the network layer calls this.
    void handleAnnouncement(const nlohmann::ordered_json& payload, const std::string& senderAddress,
                            const KdsDateTime& now);

    std::optional<KDSScreen> getDevice(const std::string& deviceId) const;
    std::vector<KDSScreen> discoveredDevices() const { return _devices; }
    // Each event is the whole list of known stations in list order.
    Stream<std::vector<KDSScreen>>& devicesStream() { return _devicesStream; }
    static const std::vector<std::string>& discoveryTargets();

    const UDPDiscoveryAnnouncedValues& announcedValues() const { return _announced; }
    bool prepExpoEnabled() const { return _announced.prepExpoEnabled; }
    bool sendToNextEnabled() const { return _announced.sendToNextEnabled; }
    bool multiClearEnabled() const { return _announced.multiClearEnabled; }
    bool isStarted() const { return _started; }

private:
    Task<bool> _openSocket();
    void _announce();

    UDPDiscoveryAnnouncedValues _announced;
    std::vector<KDSScreen> _devices;
    Stream<std::vector<KDSScreen>> _devicesStream;
    bool _started = false;
};

} // namespace kds
