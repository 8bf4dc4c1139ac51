// The page's controller over a real settings state on a store in a temporary
// folder: both loaders' results land in one notification, late results after
// the page ended are dropped, the address field follows the input rules and
// the stored address, and numeric values out of range never reach the store.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "l10n/app_strings.h"
#include "providers/settings_provider.h"
#include "services/pos/pos_inbound.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "ui/screens/settings/settings_screen_controller.h"

namespace kds::test {
namespace {

// Each test starts from a seeded settings record and drives one controller, then compares what the
// controller reports with what the store holds. Edits travel from the controller through the
// settings provider and repository to the database, and changes made on the provider come back to
// the controller as signals. Work runs as coroutines, so a test either waits for a task with
// runTask or drains events before it looks. Tests about loading replace both loaders first,
// because starting the controller is what runs them.
class SettingsScreenControllerTest : public ::testing::Test {
protected:
    // Built from the bottom up. The record is saved before the provider is initialised, so init
    // loads the seeded device id and printer address instead of finding an empty store.
    void SetUp() override {
        dir = std::make_unique<TempDir>();
        db = std::make_unique<HiveDatabase>(dir->path(), clock);
        runTask(db->init());
        source = std::make_unique<SettingsLocalDataSource>(*db);
        repository = std::make_unique<SettingsRepositoryImpl>(*source);
        runTask(source->saveSettings(KDSSettings::defaults().copyWith([](KDSSettings::Fields& f) {
            f.deviceId = "KDS-0000AAAA";
            f.printerIp = "10.0.0.9";
        })));
        settings = std::make_unique<SettingsProvider>(*repository, [] { return false; }, connection, bootstrap);
        runTask(settings->init());
        controller = std::make_unique<SettingsScreenController>();
        controller->setSettingsProvider(settings.get());
    }
    // The controller was handed a raw pointer to the provider, so it goes first. Draining after
    // each reset lets queued work finish while the database and repository still exist; those go
    // later, with the fixture's members.
    void TearDown() override {
        controller.reset();
        drainEvents();
        settings.reset();
        drainEvents();
    }

    // Reads the raw record from the database rather than the provider's copy, so a change that
    // never got written shows up. Events are drained first to let pending writes land. The value
    // is dereferenced unchecked, which relies on SetUp having saved a record.
    KDSSettings stored() {
        drainEvents();
        return KDSSettings::fromJson(nlohmann::ordered_json::parse(*db->getSettingValue("settings")));
    }

    // Loaders that finish when the test says so.
    void useGatedLoaders() {
        // Must be called before start(). Each loader stays suspended until the test completes the
        // matching member, so a test decides which result arrives first.
        controller->setLoaders(
            [this]() -> Task<std::vector<QString>> { co_return co_await addresses.result(); },
            [this]() -> Task<SettingsScreenMetadata> { co_return co_await metadata.result(); });
    }

    FakeClock clock{*KdsDateTime::parse("2024-03-05T12:00:00.000")};
    // Declared before the database, so on destruction the database goes before the folder object
    // it was opened in.
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<HiveDatabase> db;
    std::unique_ptr<SettingsLocalDataSource> source;
    std::unique_ptr<SettingsRepositoryImpl> repository;
    Stream<bool> connection;
    Stream<KdsUpdateBootstrapSync> bootstrap;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<SettingsScreenController> controller;
    Completion<std::vector<QString>> addresses;
    Completion<SettingsScreenMetadata> metadata;
};

TEST_F(SettingsScreenControllerTest, BothResultsAreAppliedTogetherInOneNotification) {
    useGatedLoaders();
    QSignalSpy changed(controller.get(), &SettingsScreenController::changed);
    controller->start();
    controller->start(); // once per page
    EXPECT_TRUE(controller->isDetectingIp());
    EXPECT_EQ(controller->appVersion(), "");

    // Only one of the two loaders has finished here, so nothing may be applied or announced yet.
    addresses.complete({"192.168.1.4", "2001:db8::4"});
    drainEvents();
    EXPECT_TRUE(controller->isDetectingIp()) << "the address waits for the version";
    EXPECT_EQ(changed.count(), 0);

    metadata.complete({"1.4.0", "57"});
    drainEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(controller->isDetectingIp());
    // The first detected address becomes the single one shown, and the list keeps them all in the
    // order the loader gave.
    EXPECT_EQ(controller->deviceIpAddress(), "192.168.1.4");
    EXPECT_EQ(controller->deviceIpAddresses(), (QStringList{"192.168.1.4", "2001:db8::4"}));
    EXPECT_EQ(controller->appVersion(), "1.4.0");
    EXPECT_EQ(controller->buildNumber(), "57");
}

TEST_F(SettingsScreenControllerTest, ResultsAfterTheEndOfThePageAreDropped) {
    useGatedLoaders();
    controller->start();
    controller->dispose();
    // Attached after dispose(), so it counts just the signals that the late results would cause.
    QSignalSpy changed(controller.get(), &SettingsScreenController::changed);
    addresses.complete({"192.168.1.4"});
    metadata.complete({"1.4.0", "57"});
    drainEvents();
    EXPECT_EQ(changed.count(), 0);
    // The flag is still true because a dropped result changes no state, not even the detecting
    // mark.
    EXPECT_TRUE(controller->isDetectingIp());

    // Nor does a controller that is gone by then crash anything.
    auto other = std::make_unique<SettingsScreenController>();
    Completion<std::vector<QString>> late;
    // The version loader finishes at once while the address loader is still suspended, so the
    // controller is destroyed in the middle of a load.
    other->setLoaders([&]() -> Task<std::vector<QString>> { co_return co_await late.result(); },
                      []() -> Task<SettingsScreenMetadata> { co_return SettingsScreenMetadata{"1", "2"}; });
    other->start();
    other.reset();
    // Resumes the waiting loader after its controller is gone. The completion is a local that
    // outlives the drain, so the resumed code still has something valid to read.
    late.complete({});
    drainEvents();
}

TEST_F(SettingsScreenControllerTest, FailingLoadersShowUnavailableAndUnknown) {
    AppStrings::setCurrentLanguage("fr");
    // The co_return after each throw is never reached, but it makes the lambda a coroutine. The
    // error is then raised when the task is awaited, not when the loader is called.
    controller->setLoaders([]() -> Task<std::vector<QString>> { throw StateError("no interfaces"); co_return {}; },
                           []() -> Task<SettingsScreenMetadata> { throw StateError("no version"); co_return {}; });
    runTask(controller->init());
    // The language is put back before the checks, so the fallback texts must have been looked up
    // while the load ran in French.
    AppStrings::setCurrentLanguage("en");
    EXPECT_FALSE(controller->isDetectingIp());
    EXPECT_EQ(controller->deviceIpAddress(), "");
    EXPECT_EQ(controller->appVersion().toStdString(), AppStrings::lookup("fr", "settings.unknown", "Unknown"));
    EXPECT_EQ(controller->buildNumber(), controller->appVersion());
    // The lookup above falls back to "Unknown" when a translation is missing, and the comparison
    // would then pass in English. This check rules that out.
    EXPECT_NE(controller->appVersion(), "Unknown") << "in the interface language";
}

TEST_F(SettingsScreenControllerTest, TheBuiltInLoadersGiveThisBuildsVersionAndUsableAddresses) {
    const auto meta = runTask(loadAppMetadata());
    EXPECT_FALSE(meta.version.empty());
    EXPECT_FALSE(meta.buildNumber.empty());
    EXPECT_NE(meta.version, "Unknown");
    // Runs on the real network interfaces of the host, so the list may be empty and the loop then
    // checks nothing. Loopback and link-local addresses must have been filtered out, since other
    // devices cannot use them to reach this one across a network.
    for (const QString& address : runTask(detectDeviceIpAddresses())) {
        EXPECT_FALSE(address.startsWith("127.")) << address.toStdString();
        EXPECT_FALSE(address.startsWith("169.254.")) << address.toStdString();
        EXPECT_FALSE(address.startsWith("fe80")) << address.toStdString();
    }
}

TEST_F(SettingsScreenControllerTest, SelectingTheSameSectionNotifiesNothing) {
    QSignalSpy changed(controller.get(), &SettingsScreenController::changed);
    EXPECT_EQ(controller->selectedSectionId(), "station-network");
    controller->selectSectionById("station-network");
    EXPECT_EQ(changed.count(), 0);
    controller->selectSectionById("sound");
    controller->selectSectionById("sound");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(controller->selectedSectionId(), "sound");
}

TEST_F(SettingsScreenControllerTest, PrinterAddressEditsAreCleanedStoredWholeAndFollowAReset) {
    EXPECT_EQ(controller->printerIpText(), "10.0.0.9");
    // The return value is the cleaned text that the field should show, which is also what gets
    // stored.
    EXPECT_EQ(controller->editPrinterAddress("10.0.0.9x"), "10.0.0.9") << "a letter vanishes";
    EXPECT_EQ(stored().printerIp(), "10.0.0.9");

    EXPECT_EQ(controller->editPrinterAddress("10..0.0.95"), "10.0.0.95");
    EXPECT_EQ(stored().printerIp(), "10.0.0.95");
    EXPECT_EQ(controller->editPrinterAddress(""), "");
    EXPECT_EQ(stored().printerIp(), "") << "an emptied field stores an empty address";

    runTask(settings->setPrinterSettings({.ip = "192.168.0.50"}));
    EXPECT_EQ(controller->printerIpText(), "192.168.0.50") << "a change made elsewhere reaches the field";
    QSignalSpy textChanged(controller.get(), &SettingsScreenController::printerIpTextChanged);
    runTask(settings->resetToDefaults());
    EXPECT_EQ(controller->printerIpText(), "");
    EXPECT_EQ(textChanged.count(), 1);
}

TEST_F(SettingsScreenControllerTest, NumbersOutOfRangeAreRefusedAndNothingIsStored) {
    // The whole record is kept for comparison, so a refused number that altered some other field
    // would also be noticed.
    const KDSSettings before = stored();
    QSignalSpy changed(controller.get(), &SettingsScreenController::changed);
    EXPECT_FALSE(controller->setNumber("late", 61));
    EXPECT_FALSE(controller->setNumber("warning", 0));
    EXPECT_FALSE(controller->setNumber("volume", 1.5));
    EXPECT_FALSE(controller->setNumber("customerWaiting", 300));
    EXPECT_FALSE(controller->setPaperWidth(112));
    EXPECT_FALSE(controller->setChineseCodePage(99));
    EXPECT_EQ(changed.count(), 6) << "each refusal redraws the control with the kept value";
    EXPECT_EQ(stored(), before);

    EXPECT_TRUE(controller->setNumber("warning", 4.6 + 2)); // 6.6 -> 7
    EXPECT_TRUE(controller->setNumber("inProgress", 10));
    // A volume is stored as given, while the minute values around it are rounded: 6.6 becomes 7
    // and 118 becomes 120.
    EXPECT_TRUE(controller->setNumber("volume", 0.3));
    EXPECT_TRUE(controller->setNumber("customerWaiting", 118)); // -> 120
    EXPECT_TRUE(controller->setPaperWidth(58));
    EXPECT_TRUE(controller->setChineseCodePage(1));
    const KDSSettings after = stored();
    EXPECT_EQ(after.warningThresholdMinutes(), 7);
    // In progress at 10 lies above warning at 7 and is still accepted, so no order between the
    // thresholds is enforced.
    EXPECT_EQ(after.inProgressThresholdMinutes(), 10) << "thresholds are independent of each other";
    EXPECT_EQ(after.lateThresholdMinutes(), before.lateThresholdMinutes());
    EXPECT_EQ(after.volume(), 0.3);
    EXPECT_EQ(after.customerWaitingMinutes(), 120);
    EXPECT_EQ(after.paperWidth(), 58);
    EXPECT_EQ(after.chineseCodePage(), 1);
}

TEST_F(SettingsScreenControllerTest, TheTestSoundGoesToThePlayer) {
    int plays = 0;
    controller->setTestSoundPlayer([&]() -> Task<> {
        ++plays;
        co_return;
    });
    controller->playTestSound();
    // playTestSound() gives the caller nothing to wait for, so the player's task gets its chance
    // to run here.
    drainEvents();
    EXPECT_EQ(plays, 1);
}

} // namespace
} // namespace kds::test
