/*
 * Feeds stored settings JSON in older shapes through migrateLegacyScreenComm and checks that it
 * arrives in the current form. The migration works on raw JSON and returns a new value, which
 * KDSSettings::fromJson then turns into typed settings, so some tests inspect the keys between the
 * two steps and others the final values. Old keys for the screen mode, its target and the display
 * are folded into newer ones and dropped. The last test covers recoverDeviceId, which pulls the
 * device id out of text that cannot be loaded as settings.
 */
#include "data/migrations/settings_migration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.h"
#include "data/models/kds_settings.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

// With just these two keys present, another key found after migration comes from the test's extra
// JSON or from the migration itself.
Json base() { return Json{{"deviceId", "KDS-0000ABCD"}, {"stationName", "Line"}}; }

// update() copies a null from extra as a stored null, where merge_patch() would delete the key.
// The tests need that difference between a null value and a missing key.
Json with(const char* extra) {
    Json stored = base();
    stored.update(Json::parse(extra));
    return stored;
}

KDSSettings load(const Json& stored) { return KDSSettings::fromJson(migrateLegacyScreenComm(stored)); }

// Missing, null and the number 9101 all become 34444; 9101.0 does as well, because the JSON
// library compares integers and floats by value. Another number such as 12000 stays, and so does
// the string "9101", since it is not a number. That is why expected is a Json and not an int.
TEST(SettingsMigration, CommPort) {
    const struct {
        const char* stored;
        Json expected;
    } cases[] = {
        {R"({})", 34444},
        {R"({"commPort":null})", 34444},
        {R"({"commPort":9101})", 34444},
        {R"({"commPort":9101.0})", 34444},
        {R"({"commPort":12000})", 12000},
        {R"({"commPort":"9101"})", "9101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(migrateLegacyScreenComm(with(c.stored))["commPort"], c.expected);
    }
}

// A legacy mode switches on the matching flag, and its target moves to that mode's own field:
// "prep_expo" with "KDS-E" gives prepExpoEnabled and that prep target. "multi_clear" sets its flag
// but carries no target over, and for "disabled" or null the target is simply dropped.
TEST(SettingsMigration, LegacyForwardingMode) {
    const struct {
        const char* stored;
        bool prepExpo, sendToNext, multiClear;
        std::optional<std::string> prepTarget, nextTarget;
    } cases[] = {
        {R"({"screenCommMode":"send_to_next","targetScreenId":"KDS-B"})", false, true, false, {}, "KDS-B"},
        {R"({"screenCommMode":"send_to_next"})", false, true, false, {}, {}},
        {R"({"screenCommMode":"prep_expo","targetScreenId":"KDS-E"})", true, false, false, "KDS-E", {}},
        {R"({"screenCommMode":"multi_clear","targetScreenId":"KDS-M"})", false, false, true, {}, {}},
        {R"({"screenCommMode":"disabled","targetScreenId":"KDS-D"})", false, false, false, {}, {}},
        {R"({"screenCommMode":null,"targetScreenId":"KDS-D"})", false, false, false, {}, {}},
        // any per-mode key, even null, means the legacy mode is stale
        {R"({"screenCommMode":"send_to_next","targetScreenId":"KDS-B","sendToNextEnabled":false})", false, false,
         false, {}, {}},
        {R"({"screenCommMode":"send_to_next","targetScreenId":"KDS-B","sendToNextEnabled":null})", false, false,
         false, {}, {}},
        {R"({"screenCommMode":"send_to_next","targetScreenId":"KDS-B","multiClearEnabled":true})", false, false,
         true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json migrated = migrateLegacyScreenComm(with(c.stored));
        // The old pair goes away even when a per-mode key made it stale, so the reader falls back
        // to disabled and no target in every case.
        EXPECT_FALSE(migrated.contains("screenCommMode"));
        EXPECT_FALSE(migrated.contains("targetScreenId"));
        const KDSSettings s = KDSSettings::fromJson(migrated);
        EXPECT_EQ(s.prepExpoEnabled(), c.prepExpo);
        EXPECT_EQ(s.sendToNextEnabled(), c.sendToNext);
        EXPECT_EQ(s.multiClearEnabled(), c.multiClear);
        EXPECT_EQ(s.prepExpoTargetScreenId(), c.prepTarget);
        EXPECT_EQ(s.sendToNextTargetScreenId(), c.nextTarget);
        EXPECT_EQ(s.screenCommMode(), ScreenCommMode::disabled);
        EXPECT_EQ(s.targetScreenId(), std::nullopt);
    }
}

// A mode or target of the wrong type is an error and not treated as absent, unlike a null mode,
// which the previous test accepts. A root that is not an object fails in the same way.
TEST(SettingsMigration, LegacyModeOrTargetOfAnotherTypeFails) {
    EXPECT_THROW(migrateLegacyScreenComm(with(R"({"screenCommMode":2})")), FormatError);
    EXPECT_THROW(migrateLegacyScreenComm(with(R"({"targetScreenId":["KDS-B"]})")), FormatError);
    EXPECT_THROW(migrateLegacyScreenComm(Json::array()), FormatError);
}

TEST(SettingsMigration, FillsMissingKeysAndKeepsStoredChoices) {
    const Json migrated = migrateLegacyScreenComm(base());
    EXPECT_EQ(migrated["languageMode"], "primary");
    EXPECT_EQ(migrated["displaySize"], "auto");
    EXPECT_EQ(migrated["laneSplitRatio"], "even");
    EXPECT_EQ(migrated["prioritizeRecalledOrders"], false);
    EXPECT_EQ(migrated["keepCompletedTicketsLiveTiming"], false);
    EXPECT_EQ(migrated["chinesePrintMode"], "kanji");
    EXPECT_EQ(migrated["chineseCodePage"], 30);
    EXPECT_EQ(migrated["boardDisplayMode"], "classic");

    // null stays null and the reader gives the default
    const Json nulls = migrateLegacyScreenComm(with(R"({"languageMode":null,"chineseCodePage":null})"));
    EXPECT_TRUE(nulls["languageMode"].is_null());
    EXPECT_TRUE(nulls["chineseCodePage"].is_null());
    EXPECT_EQ(KDSSettings::fromJson(nulls).languageMode(), LanguageMode::primary);
    EXPECT_EQ(KDSSettings::fromJson(nulls).chineseCodePage(), 30);

    // Unlike the two nulls above, a null here is already replaced by the migration, before the
    // reader sees it.
    EXPECT_EQ(migrateLegacyScreenComm(with(R"({"chinesePrintMode":null})"))["chinesePrintMode"], "kanji");
    // A raster choice must survive every start.
    EXPECT_EQ(load(with(R"({"chinesePrintMode":"raster"})")).chinesePrintMode(), ChinesePrintMode::raster);
    EXPECT_EQ(load(with(R"({"chinesePrintMode":"code_page","chineseCodePage":28})")).chineseCodePage(), 28);
    EXPECT_EQ(load(with(R"({"displaySize":"large","laneSplitRatio":"other_large"})")).laneSplitRatio(),
              KdsLaneSplitRatio::otherLarge);
}

// The old "displayMode" key feeds screenMode(), whereas displayMode() is read from
// "boardDisplayMode". So "customer" changes the screen mode and leaves the display mode classic. A
// boolean true in "separateLanesByType" gives split, but the string "true" does not count. A
// stored "boardDisplayMode" or "screenMode" wins over its legacy counterpart.
TEST(SettingsMigration, LegacyDisplayMode) {
    const struct {
        const char* stored;
        DisplayMode displayMode;
        ScreenMode screenMode;
    } cases[] = {
        {R"({"separateLanesByType":true})", DisplayMode::split, ScreenMode::kitchen},
        {R"({"separateLanesByType":"true"})", DisplayMode::classic, ScreenMode::kitchen},
        {R"({"separateLanesByType":true,"boardDisplayMode":"tiled"})", DisplayMode::tiled, ScreenMode::kitchen},
        {R"({"displayMode":"customer"})", DisplayMode::classic, ScreenMode::customer},
        {R"({"displayMode":"customer","screenMode":"kitchen"})", DisplayMode::classic, ScreenMode::kitchen},
        {R"({"displayMode":"kitchen","separateLanesByType":true})", DisplayMode::split, ScreenMode::kitchen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Json migrated = migrateLegacyScreenComm(with(c.stored));
        EXPECT_FALSE(migrated.contains("separateLanesByType"));
        EXPECT_FALSE(migrated.contains("displayMode"));
        const KDSSettings s = KDSSettings::fromJson(migrated);
        EXPECT_EQ(s.displayMode(), c.displayMode);
        EXPECT_EQ(s.screenMode(), c.screenMode);
    }
}

// toJson still writes the legacy pair, set here to contradict the per-mode flags: prepExpo to
// "KDS-OLD" against send-to-next to "KDS-N". If the migration acted on that pair, prep-expo would
// be switched on and the comparison would fail.
TEST(SettingsMigration, CurrentFormPassesThroughAndInputIsUntouched) {
    const KDSSettings current = KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) {
        f.commPort = 12000;
        f.chinesePrintMode = ChinesePrintMode::raster;
        f.displayMode = DisplayMode::tiled;
        f.sendToNextEnabled = true;
        f.sendToNextTargetScreenId = "KDS-N";
        f.screenCommMode = ScreenCommMode::prepExpo;
        f.targetScreenId = "KDS-OLD";
    });
    const Json stored = current.toJson();
    const Json before = stored;

    Json expected = stored;
    expected.erase("screenCommMode");
    expected.erase("targetScreenId");
    EXPECT_EQ(migrateLegacyScreenComm(stored), expected);
    EXPECT_EQ(stored, before);

    // Comparing whole objects shows that a load resets these two fields and changes no other
    // setting.
    EXPECT_EQ(load(stored), current.copyWith([](auto& f) {
        f.screenCommMode = ScreenCommMode::disabled;
        f.targetScreenId = std::nullopt;
    }));
}

// All the legacy forms come together here and have to convert independently: the lane flag gives
// split while "customer" sets the screen mode, the old port is replaced, and the integer volume 1
// reads as 1.0.
TEST(SettingsMigration, OldestStoredShapeLoads) {
    const Json stored = Json::parse(R"({
        "deviceId":"KDS-12AB34CD","stationName":"Fry","commPort":9101,
        "screenCommMode":"prep_expo","targetScreenId":"KDS-EXPO",
        "separateLanesByType":true,"displayMode":"customer","volume":1,
        "soundEnabled":true})");
    const KDSSettings s = load(stored);
    EXPECT_EQ(s.deviceId(), "KDS-12AB34CD");
    EXPECT_EQ(s.commPort(), 34444);
    EXPECT_TRUE(s.prepExpoEnabled());
    EXPECT_EQ(s.prepExpoTargetScreenId(), std::optional<std::string>("KDS-EXPO"));
    EXPECT_EQ(s.displayMode(), DisplayMode::split);
    EXPECT_EQ(s.screenMode(), ScreenMode::customer);
    EXPECT_EQ(s.volume(), 1.0);
    // the next save drops every legacy key
    const Json saved = s.toJson();
    EXPECT_FALSE(saved.contains("separateLanesByType"));
    EXPECT_FALSE(saved.contains("displayMode"));
}

TEST(RecoverDeviceId, FindsTheStoredIdInDamagedText) {
    const struct {
        std::string raw;
        // Empty when no whole id can be had. An id cut off before its closing quote, as in
        // "KDS-AAA, gives nothing instead of a shortened id, and neither do invalid UTF-8 bytes
        // inside it.
        std::optional<std::string> expected;
    } cases[] = {
        // readable JSON that the reader rejects
        {R"({"deviceId":"KDS-AAAA0001","stationName":"A","soundEnabled":"yes"})", "KDS-AAAA0001"},
        {R"({"stationName":"A"})", std::nullopt},
        {R"({"deviceId":42})", std::nullopt},
        {R"({"deviceId":"   "})", std::nullopt},
        {R"(["KDS-AAAA0001"])", std::nullopt},
        // not JSON: cut short, or a damaged byte elsewhere
        {R"({"deviceId":"KDS-AAAA0002","stationName":"Kit)", "KDS-AAAA0002"},
        {"{ \"stationName\":\"A\" ,\n \"deviceId\" :\t\"KDS-AAAA0003\", \"volume\": 0.\x01", "KDS-AAAA0003"},
        {R"({"deviceId":"KDS-\u0041\"x","stationName":)", "KDS-A\"x"},
        {R"({"deviceId":"KDS-AAA)", std::nullopt},
        {R"({"deviceId":)", std::nullopt},
        {R"({"deviceId":null,"stationName":)", std::nullopt},
        // the key's letters inside a text value do not count
        {R"({"stationName":"deviceId","volume":)", std::nullopt},
        {R"({"stationName":"deviceId":"FAKE",)", std::nullopt},
        {R"({"stationName":"x\",\"deviceId\":\"FAKE\"","volume":)", std::nullopt},
        {R"({"note":"\"deviceId\":\"FAKE\"","deviceId":"KDS-AAAA0004",)", "KDS-AAAA0004"},
        {"{\"deviceId\":\"KDS-\xff\xfe\",", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(recoverDeviceId(c.raw), c.expected);
    }
}

} // namespace
} // namespace kds
