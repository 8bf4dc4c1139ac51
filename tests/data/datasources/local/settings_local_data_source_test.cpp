#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {
std::vector<std::string> gErrors;
void captureErrors(bool isError, std::string_view line) {
    if (isError) gErrors.emplace_back(line);
}

class SettingsStorageTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(repository.getSettings(), first);
    EXPECT_FALSE(repository.hasSettings()) << "a load never writes";
    runTask(repository.saveSettings(first));
    EXPECT_TRUE(repository.hasSettings());
    EXPECT_EQ(db.getSettings(), first.toJson());

    SettingsLocalDataSource restarted(db);
    EXPECT_EQ(restarted.getSettings(), first) << "the device id survives a restart";
}

TEST_F(SettingsStorageTest, LegacyStoredObjectIsMigratedOnLoadAndLeavesTheStoreOnSave) {
    Json legacy = KDSSettings::defaults().toJson();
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
    EXPECT_TRUE(db.getSettings()->at("targetScreenId").is_null()) << "the legacy target is dropped";
}

TEST_F(SettingsStorageTest, UnreadableStoredSettingsKeepTheDeviceIdAndTheStoredText) {
    const std::string damaged = R"({"deviceId":"KDS-ABCDEF12","stationName":"Grill","volume":"loud")";
    runTask(db.saveSettingValue("settings", damaged));
    gErrors.clear();
    setLogSink(captureErrors);
    EXPECT_TRUE(repository.hasSettings()) << "start-up must not write defaults over it";
    const auto loaded = repository.getSettings();
    setLogSink(nullptr);
    EXPECT_EQ(loaded.deviceId(), "KDS-ABCDEF12");
    EXPECT_EQ(loaded.stationName(), "Kitchen") << "everything else falls back to defaults";
    EXPECT_EQ(db.getSettingValue("settings"), damaged);
    ASSERT_EQ(gErrors.size(), 2u);
    EXPECT_NE(gErrors[1].find("using defaults with the stored device id"), std::string::npos) << gErrors[1];
}

TEST_F(SettingsStorageTest, PairingSecretIsTrimmedCachedAndCleared) {
    runTask(db.saveSettingValue("update_pairing_secret", "  s3cret \n"));
    EXPECT_EQ(repository.getUpdatePairingSecret(), "s3cret");
    runTask(db.saveSettingValue("update_pairing_secret", "changed"));
    EXPECT_EQ(repository.getUpdatePairingSecret(), "s3cret") << "read once per run";
    runTask(repository.clearUpdatePairingSecret());
    EXPECT_EQ(repository.getUpdatePairingSecret(), std::nullopt);
    EXPECT_FALSE(db.getSettingValue("update_pairing_secret").has_value());

    runTask(db.saveSettingValue("update_pairing_secret", "   "));
    SettingsLocalDataSource fresh(db);
    EXPECT_EQ(fresh.getUpdatePairingSecret(), std::nullopt) << "blanks are no secret";
}
