#pragma once
// The stations discovery has heard from, in the order they first appeared:
// at most 256 (a new one pushes out the one silent the longest); a station is
// stale after more than 30 whole seconds of silence.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/kds_screen.h"

namespace kds {

inline constexpr int kDiscoveryStaleSeconds = 30;
inline constexpr std::size_t kDiscoveryMaxStations = 256;

class DiscoveryStationTable {
public:
    // A station heard now: its record replaces the one of the same id in its
    // place, or is appended. Gives the address the station had before when
    // that was another one.
    std::optional<std::string> put(KDSScreen station);
    // Removes the stations silent for more than kDiscoveryStaleSeconds whole
    // seconds at `now`; true when any went.
    bool removeStale(const KdsDateTime& now);

    const KDSScreen* find(const std::string& deviceId) const;
    const std::vector<KDSScreen>& stations() const { return _stations; }

private:
    std::vector<KDSScreen> _stations;
};

} // namespace kds
