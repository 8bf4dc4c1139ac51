/*
 * Keeps a small vector of stations keyed by device id, searched from the front. A record heard
 * again is overwritten in its slot, so order of first appearance survives; only a new id can
 * trigger an eviction.
 */
#include "data/datasources/network/discovery_station_table.h"

#include <algorithm>
#include <chrono>

namespace kds {

std::optional<std::string> DiscoveryStationTable::put(KDSScreen station) {
    const auto existing = std::find_if(_stations.begin(), _stations.end(), [&](const KDSScreen& listed) {
        return listed.deviceId() == station.deviceId();
    });
    if (existing != _stations.end()) {
        std::optional<std::string> movedFrom;
        // Read before the overwrite below, which would lose the old address.
        if (existing->ipAddress() != station.ipAddress()) movedFrom = existing->ipAddress();
        *existing = std::move(station);
        return movedFrom;
    }
    if (_stations.size() >= kDiscoveryMaxStations) {
        // The one silent the longest makes room.
        const auto oldest = std::min_element(_stations.begin(), _stations.end(), [](const auto& a, const auto& b) {
            // A station without a last-seen time ranks as the oldest, so it is evicted before any
            // dated one.
            if (!a.lastSeen()) return b.lastSeen().has_value();
            if (!b.lastSeen()) return false;
            return a.lastSeen()->isBefore(*b.lastSeen());
        });
        _stations.erase(oldest);
    }
    _stations.push_back(std::move(station));
    return std::nullopt;
}

bool DiscoveryStationTable::removeStale(const KdsDateTime& now) {
    const auto removed = std::erase_if(_stations, [&](const KDSScreen& station) {
        if (!station.lastSeen()) return false;
        // Truncated to whole seconds: 30.9 s counts as 30 and stays, 31.0 s goes.
        const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - *station.lastSeen());
        return silent.count() > kDiscoveryStaleSeconds;
    });
    return removed > 0;
}

// The pointer goes into the vector: a later put or removeStale may invalidate it.
const KDSScreen* DiscoveryStationTable::find(const std::string& deviceId) const {
    for (const auto& station : _stations) {
        if (station.deviceId() == deviceId) return &station;
    }
    return nullptr;
}

} // namespace kds
