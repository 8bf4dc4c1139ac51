#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "data/datasources/network/udp_discovery.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

TEST(UDPDiscoveryTest, AnnouncementsAddOrReplaceStationsAndAnnouncementsWithoutAnIdAreIgnored) {
    UDPDiscovery discovery;
    const KdsDateTime now = KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000);
    discovery.handleAnnouncement(Json{{"device_id", "KDS-A"}, {"station_name", "Grill"}}, "127.0.0.2", now);
    discovery.handleAnnouncement(Json{{"device_id", "KDS-A"}, {"station_name", "Expo"}}, "127.0.0.3", now);
    ASSERT_EQ(discovery.discoveredDevices().size(), 1u);
    EXPECT_EQ(discovery.getDevice("KDS-A")->stationName(), "Expo");

    for (const Json& withoutId : {Json{{"station_name", "Fry"}}, Json{{"device_id", nullptr}, {"station_name", "Fry"}}}) {
        discovery.handleAnnouncement(withoutId, "127.0.0.4", now);
    }
    EXPECT_EQ(discovery.discoveredDevices().size(), 1u);
    EXPECT_THROW(discovery.handleAnnouncement(Json{{"device_id", 7}}, "127.0.0.5", now), FormatError);
}

} // namespace
} // namespace kds
