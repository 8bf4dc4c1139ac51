#include "data/datasources/network/udp_discovery.h"

#include "core/errors.h"

namespace kds {

const std::vector<std::string>& UDPDiscovery::discoveryTargets() {
    static const std::vector<std::string> targets{kDiscoveryMulticastGroup, kDiscoveryBroadcastAddress};
    return targets;
}

Task<bool> UDPDiscovery::start(UDPDiscoveryStartOptions options) {
    _announced.deviceId = std::move(options.deviceId);
    _announced.stationName = std::move(options.stationName);
    _announced.commPort = options.commPort;
    _announced.commMode = std::move(options.commMode);
    _announced.targetDevice.reset();
    _announced.prepExpoTargetDevice = std::move(options.prepExpoTargetDevice);
    _announced.sendToNextTargetDevice = std::move(options.sendToNextTargetDevice);
    _announced.prepExpoEnabled = options.prepExpoEnabled;
    _announced.sendToNextEnabled = options.sendToNextEnabled;
    _announced.multiClearEnabled = options.multiClearEnabled;
    _started = true;
    auto opening = _openSocket();
    co_return co_await std::move(opening);
}

void UDPDiscovery::updateDeviceInfo(const UDPDiscoveryDeviceInfo& info) {
    if (info.deviceId) _announced.deviceId = info.deviceId;
    if (info.stationName) _announced.stationName = info.stationName;
    if (info.commMode) _announced.commMode = *info.commMode;
    if (info.targetDevice) _announced.targetDevice = info.targetDevice;
    if (info.prepExpoEnabled) _announced.prepExpoEnabled = *info.prepExpoEnabled;
    if (info.sendToNextEnabled) _announced.sendToNextEnabled = *info.sendToNextEnabled;
    if (info.multiClearEnabled) _announced.multiClearEnabled = *info.multiClearEnabled;
    if (info.prepExpoTargetDevice) _announced.prepExpoTargetDevice = info.prepExpoTargetDevice;
    if (info.sendToNextTargetDevice) _announced.sendToNextTargetDevice = info.sendToNextTargetDevice;
    if (info.clearTargetDevice) _announced.targetDevice.reset();
    if (info.clearPrepExpoTargetDevice) _announced.prepExpoTargetDevice.reset();
    if (info.clearSendToNextTargetDevice) _announced.sendToNextTargetDevice.reset();
    _announce();
}

void UDPDiscovery::requestDiscovery() {
    // No socket in this build: nothing to send.
}

Task<bool> UDPDiscovery::refreshDiscovery() {
    if (!_started) co_return false;
    auto opening = _openSocket();
    co_return co_await std::move(opening);
}

void UDPDiscovery::handleAnnouncement(const nlohmann::ordered_json& payload, const std::string& senderAddress,
                                      const KdsDateTime& now) {
    const auto id = payload.find("device_id");
    // Absent and null both mean "no station id", as everywhere else a field is read.
    if (id == payload.end() || id->is_null()) return;
    if (!id->is_string()) throw FormatError("Invalid discovery payload: device_id must be text");
    // A station hears its own announcements.
    if (_announced.deviceId && id->get<std::string>() == *_announced.deviceId) return;
    auto screen = KDSScreen::fromDiscovery(payload, senderAddress, now);
    bool replaced = false;
    for (auto& device : _devices) {
        if (device.deviceId() == screen.deviceId()) {
            device = screen;
            replaced = true;
            break;
        }
    }
    if (!replaced) _devices.push_back(std::move(screen));
    _devicesStream.add(_devices);
}

std::optional<KDSScreen> UDPDiscovery::getDevice(const std::string& deviceId) const {
    for (const auto& device : _devices) {
        if (device.deviceId() == deviceId) return device;
    }
    return std::nullopt;
}

Task<bool> UDPDiscovery::_openSocket() {
    // The datagram socket comes with the network layer; until then none opens.
    co_return false;
}

void UDPDiscovery::_announce() {
    // Announcing needs the socket; without one nothing is sent.
}

} // namespace kds
