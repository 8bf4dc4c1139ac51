/*
 * Runs the settings data source and its repository against a real database in a temporary
 * directory, covering first start, migration of older records, damaged records and the pairing
 * secret. Damage is planted under them, either as raw text saved under the key "settings" or as
 * bytes changed in the database file, and a newly built source then loads it. The source holds
 * what it has read, so tests that need the store read again build another one on the same or a
 * reopened database. Time comes from a fake clock moved by hand, which makes the names of damaged
 * copies predictable in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/time/fake_clock.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {
// Member order matters: db is built from dir and clock, source from db, and repository from
// source. C++ constructs members in declaration order and destroys them in reverse, so each one
// outlives those that refer to it.
class SettingsStorageTest : public ::testing::Test {
protected:
    // The database is opened here, before each test body, because init is a task that has to be
    // run to its end first.
    void SetUp() override { runTask(db.init()); }
    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    HiveDatabase db{dir.path(), clock};
    SettingsLocalDataSource source{db};
    SettingsRepositoryImpl repository{source};
};
} // namespace

TEST_F(SettingsStorageTest, NothingStoredGivesOneDefaultsRecordUntilSaved) {
    EXPECT_FALSE(repository.hasSettings());
    const auto first = repository.getSettings();
    EXPECT_TRUE(std::regex_match(first.deviceId(), std::regex("KDS-[0-9A-F]{8}")));
    // An equal second result means the generated device id is held in memory. A fresh id made on
    // each call would fail here even though nothing is stored yet.
    EXPECT_EQ(repository.getSettings(), first);
    EXPECT_FALSE(repository.hasSettings()) << "a load never writes";
    runTask(repository.saveSettings(first));
    EXPECT_TRUE(repository.hasSettings());
    EXPECT_EQ(db.getSettings(), first.toJson());

    // A new source over the same db has none of the first one's memory, so an equal record can
    // only have come from the store.
    SettingsLocalDataSource restarted(db);
    EXPECT_EQ(restarted.getSettings(), first) << "the device id survives a restart";
}

TEST_F(SettingsStorageTest, LegacyStoredObjectIsMigratedOnLoadAndLeavesTheStoreOnSave) {
    Json legacy = KDSSettings::defaults().toJson();
    // With the three newer keys gone, the loader has to work out the send-to-next setting from the
    // two older keys: "send_to_next" turns it on and targetScreenId becomes its target.
    legacy.erase("sendToNextEnabled");
    legacy.erase("prepExpoEnabled");
    legacy.erase("multiClearEnabled");
    legacy["screenCommMode"] = "send_to_next";
    legacy["targetScreenId"] = "KDS-00000002";
    runTask(db.saveSettings(legacy));
    const auto loaded = repository.getSettings();
    EXPECT_TRUE(loaded.sendToNextEnabled());
    EXPECT_EQ(loaded.sendToNextTargetScreenId(), "KDS-00000002");
    EXPECT_TRUE(db.getSettings()->contains("targetScreenId")) << "migration alone does not write";
    runTask(repository.saveSettings(loaded));
    // The key itself stays in the saved object with a null value; at() would throw if it had been
    // removed.
    EXPECT_TRUE(db.getSettings()->at("targetScreenId").is_null()) << "the legacy target is dropped";
}

TEST_F(SettingsStorageTest, UnreadableStoredSettingsKeepTheDeviceIdAndTheStoredText) {
    // The closing brace is missing, so the text as a whole does not parse, yet the deviceId pair
    // at its front is complete. "Grill" is just as complete but is still given up: only the id is
    // recovered from text that does not parse.
    const std::string cutShort = R"({"deviceId":"KDS-ABCDEF12","stationName":"Grill","volume":"loud")";
    // Nested far past any record: read as unreadable, never copied.
    const std::string nestedTooDeep = R"({"deviceId":"KDS-ABCDEF12","stationName":"Grill","x":)" +
                                      std::string(50000, '[') + std::string(50000, ']') + "}";
    for (const std::string& damaged : {cutShort, nestedTooDeep}) {
        // Saving a raw value goes round the JSON layer, which could not produce such text, and
        // puts it under the key that the settings are read from.
        runTask(db.saveSettingValue("settings", damaged));
        SettingsLocalDataSource restarted(db);
        SettingsRepositoryImpl reading(restarted);
        test::LogCapture log;
        EXPECT_TRUE(reading.hasSettings()) << "start-up must not write defaults over it";
        const auto loaded = reading.getSettings();
        log.stop();
        EXPECT_EQ(loaded.deviceId(), "KDS-ABCDEF12");
        EXPECT_EQ(loaded.stationName(), "Kitchen") << "everything else falls back to defaults";
        EXPECT_EQ(db.getSettingValue("settings"), damaged);
        // An ASSERT, so that a shorter log ends the test here instead of letting the index 2 below
        // run past the end.
        ASSERT_EQ(log.errors().size(), 3u);
        EXPECT_NE(log.errors()[2].find("defaults taken for: (every other field)"), std::string::npos) << log.errors()[2];
    }
}

TEST_F(SettingsStorageTest, DamagedRecordKeepsEveryFieldThatReadsAndACopyOfItsText) {
    // Fields are set by hand so that one wrongly reset to its default shows up as a difference
    // when the loaded record is compared.
    auto stored = KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) {
        f.deviceId = "KDS-POS-7";
        f.stationName = "Grill";
        f.printerEnabled = true;
        f.printerIp = "192.168.1.50";
        f.warningThresholdMinutes = 7;
        f.lateThresholdMinutes = 12;
        f.sendToNextTargetScreenId = "KDS-00000002";
        f.customerReadyMinutes = 9;
    });
    // Table: one wrong-typed or unknown field at a time; every other field stays.
    const std::vector<std::pair<const char*, Json>> damage = {
        {"volume", "loud"},
        {"lateThresholdMinutes", "12"},
        {"stationType", "oven"},
        {"alertKeywords", Json::array({1, 2})},
        {"screenCommMode", 3},
    };
    // Each round starts again from the intact record and spoils one key. The result is still valid
    // JSON, so the loader can judge it field by field, unlike text that is cut short.
    for (const auto& [key, value] : damage) {
        Json json = stored.toJson();
        json[key] = value;
        const std::string text = json.dump();
        runTask(db.saveSettingValue("settings", text));
        clock.advance(std::chrono::seconds(1)); // one copy per second of damage
        test::LogCapture log;
        SettingsLocalDataSource fresh(db);
        const auto loaded = fresh.getSettings();
        log.stop();

        std::string expectedKey = key;
        auto expected = stored;
        // Only this damaged key was given a value of its own above, so only here does the expected
        // record change: 12 gives way to the default. The text "12" is not converted to a number.
        // The other four keys were left alone in stored, so falling back to their defaults gives
        // the same record.
        if (expectedKey == "lateThresholdMinutes") {
            expected = expected.copyWith([](KDSSettings::Fields& f) { f.lateThresholdMinutes = KDSSettings::Fields{}.lateThresholdMinutes; });
        }
        EXPECT_EQ(loaded, expected) << key;
        ASSERT_FALSE(log.errors().empty()) << key;
        EXPECT_NE(log.errors().back().find("defaults taken for: " + expectedKey), std::string::npos) << log.errors().back();

        // The damaged text is kept, owner-only, before any save replaces it.
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            // rfind with position 0 can match only at the start of the name, which makes it a
            // prefix test.
            if (entry.path().filename().string().rfind("settings.damaged-", 0) == 0) copies.push_back(entry.path());
        }
        // Directory iteration has no set order; sorting puts the greatest name, the latest time,
        // at the back.
        std::sort(copies.begin(), copies.end());
        ASSERT_FALSE(copies.empty()) << key;
        std::ifstream in(copies.back(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << key;
        // The mask keeps just the nine read, write and execute bits. Equality then demands exactly
        // 0600, so any group or other access fails.
        EXPECT_EQ(std::filesystem::status(copies.back()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Removing the copy lets the next round's check for an empty list notice if no new one was
        // made.
        std::filesystem::remove(copies.back());
    }
}

TEST_F(SettingsStorageTest, DamagedRecordWithoutAUsableDeviceIdGetsANewOne) {
    Json json = KDSSettings::defaults().toJson();
    // A number is valid JSON but no usable id, so the id alone is replaced and "Bar" is kept.
    json["deviceId"] = 42;
    json["stationName"] = "Bar";
    runTask(db.saveSettingValue("settings", json.dump()));
    test::LogCapture quiet;
    const auto loaded = repository.getSettings();
    quiet.stop();
    EXPECT_TRUE(std::regex_match(loaded.deviceId(), std::regex("KDS-[0-9A-F]{8}")));
    EXPECT_EQ(loaded.stationName(), "Bar");
}

TEST_F(SettingsStorageTest, PairingSecretIsTrimmedCachedAndCleared) {
    runTask(db.saveSettingValue("update_pairing_secret", "  s3cret \n"));
    EXPECT_EQ(repository.getUpdatePairingSecret(), "s3cret");
    // This writes to the store behind the source's back; the old answer that follows shows the
    // value is served from memory.
    runTask(db.saveSettingValue("update_pairing_secret", "changed"));
    EXPECT_EQ(repository.getUpdatePairingSecret(), "s3cret") << "read once per run";
    // Clearing has to reach both places: were only the store emptied, the held "s3cret" would
    // still be returned.
    runTask(repository.clearUpdatePairingSecret());
    EXPECT_EQ(repository.getUpdatePairingSecret(), std::nullopt);
    EXPECT_FALSE(db.getSettingValue("update_pairing_secret").has_value());

    runTask(db.saveSettingValue("update_pairing_secret", "   "));
    // The fixture's source has already dealt with this key, so a new one is used to make sure the
    // blank text is really read.
    SettingsLocalDataSource fresh(db);
    EXPECT_EQ(fresh.getUpdatePairingSecret(), std::nullopt) << "blanks are no secret";
}

// Damage at the start of the file "settings", where the first record lies:
// the device id comes back from whatever still holds it, and the lost text
// is kept beside the store.
TEST(SettingsDamagedFileTest, TheDeviceIdIsRescuedAndTheLostTextKept) {
    struct Case {
        const char* name;
        bool zeroBlock;    // the first 4 KiB zeroed; else one byte of the record flipped
        bool identity;     // a link identity made for the device id
        // The expected outcome: true when the loaded id must equal the one saved before the
        // damage.
        bool rescued;
    } cases[] = {
        {"a flipped byte: the skipped bytes still hold the id", false, false, true},
        {"a zeroed block: the link identity holds the id", true, true, true},
        {"a zeroed block and no identity: a new id", true, false, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
        std::string deviceId;
        {
            // The inner block ends this database's life before the file is altered, so the damage
            // is met by a database that opens the file anew.
            HiveDatabase db{dir.path(), clock};
            runTask(db.init());
            SettingsLocalDataSource source{db};
            const auto first = source.getSettings();
            deviceId = first.deviceId();
            runTask(source.saveSettings(first));
            // Later records of other keys, kept past the damage.
            for (int i = 0; i < 40; ++i) runTask(db.saveSettingValue("seen" + std::to_string(i), std::string(200, 'p')));
        }
        if (c.identity) {
            std::filesystem::create_directories(dir.path() / "clover-link");
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the database is opened again. The nested braces build an object
            // with one key, screenId.
            std::ofstream(dir.path() / "clover-link" / "identity.json") << Json{{"screenId", deviceId}}.dump();
        }
        const auto file = dir.path() / "settings.hive";
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Guards the fill of 4096 bytes and the index 300 below. The 40 values of 200 bytes alone
        // come to 8000.
        ASSERT_GT(bytes.size(), 4096u);
        // Zeroing wipes the id out of the record, leaving the identity file as its only source.
        // Flipping the lowest bit of one byte spoils the record but keeps the file's length and
        // the rest of the text, where the id can still be found.
        if (c.zeroBlock)
            std::fill(bytes.begin(), bytes.begin() + 4096, '\0');
        else
            bytes[300] = static_cast<char>(bytes[300] ^ 0x01);
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        // Capture starts before the database is opened, so messages from init are gathered too;
        // they are printed if the rescued id does not match.
        test::LogCapture log;
        HiveDatabase db{dir.path(), clock};
        runTask(db.init());
        SettingsLocalDataSource source{db};
        const auto loaded = source.getSettings();
        log.stop();
        std::string said;
        for (const auto& line : log.errors()) said += line + "\n";
        if (c.rescued) {
            EXPECT_EQ(loaded.deviceId(), deviceId) << c.name << "\n" << said;
        } else {
            EXPECT_NE(loaded.deviceId(), deviceId) << c.name;
        }
        // seen39 was written last, with at least 39 × 200 = 7800 bytes of values before it, so it
        // lies well past the first 4 KiB.
        EXPECT_TRUE(db.getSettingValue("seen39").has_value()) << c.name << ": the records after the damage stay";
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            if (name.rfind("settings.damaged-", 0) == 0 && entry.path().extension() == ".json") ++copies;
        }
        EXPECT_EQ(copies, 1) << c.name << ": the lost record's text is kept";
    }
}

TEST_F(SettingsStorageTest, DamagedCopiesAreKeptToTheNewestFewAndTheOneJustMadeStays) {
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            if (name.rfind("settings.damaged-", 0) == 0 && entry.path().extension() == ".json") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Copies are matched by their whole content, since a name does not tell which load produced
    // it.
    const auto contains = [&](const std::string& text) {
        for (const auto& name : copies()) {
            std::ifstream in(dir.path() / name, std::ios::binary);
            if (std::string(std::istreambuf_iterator<char>(in), {}) == text) return true;
        }
        return false;
    };
    // Every n gives a different text, such as one ending in "loud0" with no closing brace, so each
    // copy can be told from the others. The new source makes each call read the store again.
    const auto loadDamaged = [&](int n) {
        const std::string text = R"({"deviceId":"KDS-ABCDEF12","volume":"loud)" + std::to_string(n) + "\"";
        runTask(db.saveSettingValue("settings", text));
        test::LogCapture log;
        SettingsLocalDataSource restarted(db);
        (void)restarted.getSettings();
        return text;
    };
    std::string last;
    // Six loads one second apart give six distinct times, and the count afterwards shows that
    // older copies were removed down to the limit.
    for (int n = 0; n < 6; ++n) {
        clock.advance(std::chrono::seconds(1));
        last = loadDamaged(n);
    }
    EXPECT_EQ(copies().size(), box::kDamagedCopiesKept);
    EXPECT_TRUE(contains(last));
    // A clock set back names the next copy older than the rest: it stays.
    clock.advance(-std::chrono::hours(24));
    // The clock now stands 86394 seconds before its start (6 forward, 86400 back), so this copy's
    // name sorts first. Pruning purely by name would delete the very text just saved; the copy
    // being made has to be exempt.
    last = loadDamaged(6);
    EXPECT_EQ(copies().size(), box::kDamagedCopiesKept);
    EXPECT_TRUE(contains(last));
}
