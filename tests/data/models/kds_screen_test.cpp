/*
 * Checks how a KDSScreen is built from stored JSON and from a discovery announcement, and how it
 * is written back. Stored JSON must hold four keys and gets defaults for the rest, while an
 * announcement may even be empty and takes its address and time from the caller. In both, a value
 * of the wrong type mostly raises FormatError, but the announcement's enable flags just read as
 * false. The Json alias keeps insertion order, which the key order test depends on.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "data/models/kds_screen.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {
// The fraction .123456 is deliberate: a time cut to seconds or milliseconds would no longer
// compare equal after the round trip.
const auto kSeen = KdsDateTime::fromMicrosSinceEpoch(1'750'000'000'123'456);

// Every field that has a default gets another value here, such as isOnline false and commPort
// 35000. A key lost in writing or reading would fall back to its default and break the equality.
KDSScreen fullScreen() {
    return KDSScreen(KDSScreen::Fields{.deviceId = "dev-a",
                                       .stationName = "Grill",
                                       .ipAddress = "10.0.0.5",
                                       .port = 9100,
                                       .commPort = 35000,
                                       .isOnline = false,
                                       .lastSeen = kSeen,
                                       .capabilities = {"prep", "receive"},
                                       .prepExpoEnabled = true,
                                       .sendToNextEnabled = true,
                                       .multiClearEnabled = true,
                                       .prepExpoTargetDeviceId = "dev-b",
                                       .sendToNextTargetDeviceId = "dev-c",
                                       .commMode = "prep_expo",
                                       .targetDeviceId = "dev-d"});
}
} // namespace

TEST(KDSScreenJson, WritesEveryKeyInOrderAndReadsItBackEqual) {
    const auto screen = fullScreen();
    const Json json = screen.toJson();
    std::vector<std::string> keys;
    // Iteration follows the order in which toJson inserted the keys. A sorted JSON type would give
    // alphabetical order and fail the comparison.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "stationName", "ipAddress", "port", "commPort", "isOnline",
                                              "lastSeen", "capabilities", "prepExpoEnabled", "sendToNextEnabled",
                                              "multiClearEnabled", "prepExpoTargetDeviceId",
                                              "sendToNextTargetDeviceId", "commMode", "targetDeviceId"}));
    EXPECT_EQ(KDSScreen::fromJson(json), screen); // lastSeen to the microsecond
    // Equal screens must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(KDSScreen::fromJson(json).hash(), screen.hash());

    const Json minimal = KDSScreen("x", "X", "1.2.3.4", 9100).toJson();
    // Unset optional values are written as null instead of being left out, so the set of keys
    // stays the same for every screen.
    EXPECT_TRUE(minimal["lastSeen"].is_null());
    EXPECT_TRUE(minimal["targetDeviceId"].is_null());
    EXPECT_EQ(minimal["capabilities"], Json::array());
}

TEST(KDSScreenJson, DefaultsForAbsentOptionalKeysAndTruncatedPort) {
    const auto screen = KDSScreen::fromJson(
        Json{{"deviceId", "a"}, {"stationName", "A"}, {"ipAddress", "10.0.0.1"}, {"port", 9100.9}});
    // The fraction is cut off, not rounded: 9100.9 gives 9100.
    EXPECT_EQ(screen.port(), 9100);
    EXPECT_EQ(screen.commPort(), 34444);
    EXPECT_TRUE(screen.isOnline());
    EXPECT_FALSE(screen.lastSeen());
    EXPECT_TRUE(screen.capabilities().empty());
    EXPECT_FALSE(screen.prepExpoEnabled() || screen.sendToNextEnabled() || screen.multiClearEnabled());
    EXPECT_FALSE(screen.prepExpoTargetDeviceId() || screen.sendToNextTargetDeviceId() || screen.commMode() ||
                 screen.targetDeviceId());
}

TEST(KDSScreenJson, RejectsMissingRequiredKeysAndWrongTypes) {
    const Json base{{"deviceId", "a"}, {"stationName", "A"}, {"ipAddress", "10.0.0.1"}, {"port", 9100}};
    // A null in this table means "remove the key", so the first two rows test absent required
    // keys, not JSON nulls. The others put in a wrong type, an array with one bad element, or a
    // text that is no date.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"port", nullptr},          {"deviceId", nullptr},        {"deviceId", 5},
        {"port", "9100"},           {"isOnline", "yes"},          {"capabilities", Json::array({"a", 1})},
        {"capabilities", "prep"},   {"commMode", 3},              {"lastSeen", "not a date"},
    };
    for (const auto& [key, value] : cases) {
        // A fresh copy for each row, so that one broken key does not carry over to the next.
        Json json = base;
        if (value.is_null()) json.erase(key);
        else json[key] = value;
        EXPECT_THROW(KDSScreen::fromJson(json), FormatError) << key << " = " << value.dump();
    }
}

TEST(KDSScreenDiscovery, ReadsAnnouncementPayload) {
    const Json payload{{"device_id", "dev-a"},
                       {"station_name", "Grill"},
                       {"port", 9200},
                       {"capabilities", {"prep", "receive"}},
                       {"prep_expo_enabled", "true"},
                       {"send_to_next_enabled", 1},
                       {"multi_clear_enabled", true},
                       {"comm_mode", "multi_clear"},
                       {"target_device", "dev-z"}};
    const auto screen = KDSScreen::fromDiscovery(payload, "10.0.0.7", kSeen);
    EXPECT_EQ(screen.deviceId(), "dev-a");
    // The address comes from the caller, not from the payload, which holds none.
    EXPECT_EQ(screen.ipAddress(), "10.0.0.7");
    EXPECT_EQ(screen.port(), 9200);
    EXPECT_EQ(screen.commPort(), 34444);
    EXPECT_EQ(screen.lastSeen(), kSeen);
    EXPECT_EQ(screen.capabilities(), (std::vector<std::string>{"prep", "receive"}));
    EXPECT_FALSE(screen.prepExpoEnabled()); // only the boolean true counts
    EXPECT_FALSE(screen.sendToNextEnabled());
    EXPECT_TRUE(screen.multiClearEnabled());
    EXPECT_EQ(screen.commMode(), "multi_clear");
    EXPECT_EQ(screen.targetDeviceId(), "dev-z");

    const auto bare = KDSScreen::fromDiscovery(Json::object(), "10.0.0.8", kSeen);
    // Absent names become placeholders here, whereas fromJson refuses a screen without its device
    // id.
    EXPECT_EQ(bare.deviceId(), "UNKNOWN");
    EXPECT_EQ(bare.stationName(), "Unknown");
    EXPECT_EQ(bare.port(), 9100);
    // When both ports are announced, tcp_port wins over port.
    EXPECT_EQ(KDSScreen::fromDiscovery(Json{{"tcp_port", 9300}, {"port", 9200}}, "h", kSeen).port(), 9300);

    // Numbers are not read from strings, and a fractional comm_port is refused, unlike the
    // fractional port that fromJson cuts off.
    for (const Json& bad : {Json{{"tcp_port", "9100"}}, Json{{"comm_port", 34444.5}}, Json{{"station_name", 7}}}) {
        EXPECT_THROW(KDSScreen::fromDiscovery(bad, "h", kSeen), FormatError) << bad.dump();
    }
}

TEST(KDSScreenEquality, LastSeenTakesPartButIdentityIsTheDeviceId) {
    const Json payload{{"device_id", "dev-a"}, {"station_name", "Grill"}};
    const auto first = KDSScreen::fromDiscovery(payload, "10.0.0.7", kSeen);
    // The same announcement one second later, so lastSeen is the only difference between the two
    // screens.
    const auto second = KDSScreen::fromDiscovery(payload, "10.0.0.7", kSeen.addMicros(1'000'000));
    // Code that asks whether this is the same device must compare deviceId, because each new
    // announcement makes the screens unequal.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.deviceId(), second.deviceId());
    // rfind with position 0 can match only at the start, so this pins the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(first.toString().rfind("KDSScreen(deviceId: dev-a, stationName: Grill, ipAddress: 10.0.0.7", 0), 0u);
}
