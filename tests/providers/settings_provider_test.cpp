/*
 * Exercises SettingsProvider over a fake repository that records calls and two streams that the
 * tests feed; one reset test uses the real database instead. A change is checked in two stages:
 * the current record, the cache and the notification take effect within the setter call, while the
 * write runs later from the event loop. Harness::init() loads the stored record and starts the
 * subscriptions, then empties the call log so that it holds just what the test caused. Holding or
 * failing a write in the fake shows how queued writes follow one another. Later tests cover values
 * pushed by the point of sale, the connection status and the access from QML.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "providers/settings_provider.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;

namespace {

// Records every call; can fail or hold a write.
class FakeSettingsRepository final : public SettingsRepository {
public:
    explicit FakeSettingsRepository(KDSSettings stored) : stored(std::move(stored)) {}

    KDSSettings getSettings() override {
        // Thrown before any record is returned, so init() fails at its loading step.
        if (failLoad) throw FormatError("Stored settings cannot be read");
        // A cached record wins over the stored one, so a change can be read before its write is
        // done.
        return cached ? *cached : stored;
    }
    Task<> saveSettings(KDSSettings settings) override {
        // Logged before the hold and the failure, so "save" in calls means that a write started,
        // while an entry in written means that it succeeded.
        calls.push_back("save");
        cached = settings;
        if (holdNextWrite) {
            // Cleared before waiting, so one write is held and later ones would pass straight
            // through if they were started.
            holdNextWrite = false;
            // The save stops here until the test completes heldWrite, which lets a test act in the
            // middle of a write.
            auto waiting = heldWrite.result();
            co_await waiting;
        }
        if (writesToFail > 0) {
            // Counts down, so a value of 1 fails the next write and lets the one after it through.
            // The cache keeps the failed record, because it was set above.
            --writesToFail;
            throw FormatError("Box write failed");
        }
        // The settings parameter is this coroutine's own copy, so a held write stores the record
        // it was started with, whatever has changed in the meantime.
        written.push_back(settings);
        stored = settings;
    }
    void cacheSettings(KDSSettings settings) override {
        calls.push_back("cache");
        cached = std::move(settings);
    }
    bool hasSettings() const override { return true; }
    std::optional<std::string> getUpdatePairingSecret() override { return secret; }
    // Both secret methods empty the same field but log different words, which lets a test tell
    // forgetting the secret in memory from deleting the stored one.
    Task<> clearUpdatePairingSecret() override {
        calls.push_back("clearSecret");
        secret.reset();
        co_return;
    }
    void cacheUpdatePairingSecret() override {
        calls.push_back("cacheSecret");
        secret.reset();
    }

    KDSSettings stored;
    // Empty until the first cache or save call; up to then getSettings() returns the stored
    // record.
    std::optional<KDSSettings> cached;
    std::optional<std::string> secret;
    std::vector<std::string> calls;
    std::vector<KDSSettings> written; // writes that succeeded, in order
    int writesToFail = 0;
    bool failLoad = false;
    bool holdNextWrite = false;
    Completion<> heldWrite;
};

// Builds the record that most tests start from: the defaults with a fixed identity, base URL and
// token. The optional change runs after these, so it may replace them as well, and an empty
// function is skipped.
KDSSettings storedRecord(const std::function<void(KDSSettings::Fields&)>& change = {}) {
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.deviceId = "KDS-STORED01";
        f.stationName = "Grill";
        f.backendBaseUrl = "https://api.example";
        f.updateDeviceToken = "tok-1";
        if (change) change(f);
    });
}

// One provider over a fake repository and two streams the test drives.
struct Harness {
    // Constructing does not initialise the provider, so a test can look at its state before init()
    // or make the load fail. Passing std::nullopt as the secret means that none is stored.
    explicit Harness(KDSSettings stored = storedRecord(), std::optional<std::string> secret = "s3cret")
        : repository(std::move(stored)) {
        repository.secret = std::move(secret);
    }
    void init() {
        runTask(provider.init());
        // Drops whatever was logged up to this point, so later checks on calls can compare the
        // complete list.
        repository.calls.clear();
    }

    FakeSettingsRepository repository;
    // Read through the provider's callback, so a test sets it before init() to choose the first
    // connection state.
    bool connected = false;
    Stream<bool> connection;
    Stream<KdsUpdateBootstrapSync> bootstrap;
    // Declared last, so it is built after the repository, the streams and the flag it uses, and
    // destroyed before them.
    SettingsProvider provider{repository, [this] { return connected; }, connection, bootstrap};
};

class SettingsProviderTest : public ::testing::Test {
protected:
    void SetUp() override { h.init(); }

    Harness h;
    // Shorthands into h; they are declared after it because they bind to its members.
    SettingsProvider& provider = h.provider;
    FakeSettingsRepository& repository = h.repository;
};

} // namespace

// --- Initialisation and lifecycle.

TEST(SettingsProviderInitTest, StartsWithFreshDefaultsThenLoadsStoredRecordAndSecret) {
    Harness h;
    EXPECT_FALSE(h.provider.isInitialized());
    EXPECT_EQ(h.provider.posStatus(), PosStatus::notSet);
    // The id of a record that has not been loaded is not known in advance, so its shape is
    // checked: "KDS-" and eight upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(h.provider.settings().deviceId(), std::regex("KDS-[0-9A-F]{8}")));
    EXPECT_EQ(h.provider.updatePairingSecret(), "");
    // The subscriptions start in init(), not in the constructor.
    EXPECT_FALSE(h.connection.hasListener());

    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
    runTask(h.provider.init());
    EXPECT_TRUE(h.provider.isInitialized());
    EXPECT_EQ(h.provider.settings(), storedRecord());
    EXPECT_EQ(h.provider.updatePairingSecret(), "s3cret");
    EXPECT_EQ(spy.count(), 1) << "init notifies once even when the status stays notSet";
    EXPECT_TRUE(h.connection.hasListener());
    EXPECT_TRUE(h.bootstrap.hasListener());
    EXPECT_TRUE(h.repository.calls.empty()) << "init writes nothing";
}

TEST(SettingsProviderInitTest, NoStoredSecretReadsAsEmptyText) {
    Harness h(storedRecord(), std::nullopt);
    h.init();
    EXPECT_EQ(h.provider.updatePairingSecret(), "");
}

TEST(SettingsProviderInitTest, FailedLoadLeavesProviderUninitialisedWithItsRecord) {
    Harness h;
    const KDSSettings before = h.provider.settings();
    h.repository.failLoad = true;
    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
    // The load error reaches the caller of init(). The checks below show that loading comes first:
    // no subscription, no notification and no change of record has happened by then.
    EXPECT_THROW(runTask(h.provider.init()), FormatError);
    EXPECT_FALSE(h.provider.isInitialized());
    EXPECT_EQ(h.provider.settings(), before);
    EXPECT_FALSE(h.connection.hasListener());
    EXPECT_FALSE(h.bootstrap.hasListener());
    EXPECT_EQ(spy.count(), 0);
}

TEST(SettingsProviderInitTest, SecondInitReplacesTheSubscriptions) {
    // A POS host is needed here, since with a blank one the status would stay notSet and the
    // connection event would have no visible effect.
    Harness h(storedRecord([](auto& f) { f.posHost = "10.0.0.9"; }));
    h.init();
    h.init();
    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);

    h.connection.add(true);
    // The base URL is the stored one and just the token differs, tok-1 against tok-2, which makes
    // this one change and one write.
    h.bootstrap.add({.backendBaseUrl = "https://api.example", .updateDeviceToken = "tok-2"});
    drainEvents();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::online);
    EXPECT_EQ(spy.count(), 2) << "one status change and one synced update";
    EXPECT_EQ(h.repository.written.size(), 1u);

    // An event that repeats held values changes nothing, so the counts above could look right even
    // with a doubled subscription. Disposing and then asking for listeners shows whether one was
    // left behind.
    h.provider.dispose();
    EXPECT_FALSE(h.connection.hasListener()) << "a second init must not leave an extra subscription";
    EXPECT_FALSE(h.bootstrap.hasListener());
}

TEST_F(SettingsProviderTest, DisposeDropsListenersButQueuedWritesStillRun) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    // The change notifies during this call, before dispose(), while its write is still queued.
    auto saving = provider.setSoundEnabled(false);
    provider.dispose();
    runTask(std::move(saving));
    EXPECT_EQ(repository.written.size(), 1u);
    EXPECT_FALSE(repository.written[0].soundEnabled());

    (void)provider.setVolume(0.2);
    // The single notification is that of setSoundEnabled; the volume change made after dispose()
    // added none.
    EXPECT_EQ(spy.count(), 1) << "listeners were dropped by dispose";
    // Nobody waits for the volume task, so its queued write is run here while the provider and
    // repository still exist.
    drainEvents();
}

// --- The common save step.

TEST_F(SettingsProviderTest, ChangeIsCurrentCachedAndAnnouncedBeforeItsWrite) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    // The call itself applies the change; the returned task stands for the write. Keeping the task
    // without running the event loop makes the state in between visible.
    auto saving = provider.setDisplayMode(DisplayMode::tiled);
    EXPECT_EQ(provider.settings().displayMode(), DisplayMode::tiled);
    ASSERT_TRUE(repository.cached.has_value());
    EXPECT_EQ(*repository.cached, provider.settings()) << "readers through the repository see it at once";
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(repository.written.empty()) << "the write waits for the event loop";

    runTask(std::move(saving));
    ASSERT_EQ(repository.written.size(), 1u);
    EXPECT_EQ(repository.written[0], provider.settings());
    // One change makes one cache call and one save, in this order.
    EXPECT_EQ(repository.calls, (std::vector<std::string>{"cache", "save"}));
}

// Setters do not compare the new value with the old one. The applySynced methods tested further
// down do, and skip equal values.
TEST_F(SettingsProviderTest, SetterWithTheHeldValueStillNotifiesAndWrites) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    runTask(provider.setVolume(provider.settings().volume()));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(repository.written.size(), 1u);
}

TEST_F(SettingsProviderTest, TwoSettersWithoutWaitingBothReachRecordAndBothWrites) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    auto first = provider.setSoundEnabled(false);
    auto second = provider.setVolume(0.25);
    EXPECT_FALSE(provider.settings().soundEnabled());
    EXPECT_DOUBLE_EQ(provider.settings().volume(), 0.25);
    EXPECT_EQ(spy.count(), 2);

    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_EQ(repository.written.size(), 2u);
    // Both records hold both changes, because a write takes the record when it starts, not when
    // its setter was called. Neither write had started when the second setter ran.
    for (const auto& record : repository.written) {
        EXPECT_FALSE(record.soundEnabled());
        EXPECT_DOUBLE_EQ(record.volume(), 0.25);
    }
}

TEST_F(SettingsProviderTest, WritesRunOneAtATimeAndStoreTheRecordCurrentWhenTheyStart) {
    repository.holdNextWrite = true;
    auto first = provider.setSoundEnabled(false);
    // Lets the first write start and run into the hold; the setter alone just queues it.
    drainEvents();
    ASSERT_EQ(repository.calls, (std::vector<std::string>{"cache", "save"})) << "first write started and is held";

    auto second = provider.setVolume(0.3);
    auto third = provider.setBumpSoundEnabled(false);
    // Gives the two queued writes a chance to start, so the count below shows that they wait for
    // the held one.
    drainEvents();
    EXPECT_EQ(std::count(repository.calls.begin(), repository.calls.end(), "save"), 1)
        << "nothing else writes while the first write runs";

    repository.heldWrite.complete();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    // Writes are not merged: three setters give three, even though the last two store the same
    // record.
    ASSERT_EQ(repository.written.size(), 3u);
    // 0.7 is the volume from the defaults. The held write received its record before
    // setVolume(0.3) ran.
    EXPECT_DOUBLE_EQ(repository.written[0].volume(), 0.7) << "the held write had started before the change";
    // This write was queued by setVolume, yet it already contains the bump sound change made after
    // it.
    EXPECT_EQ(repository.written[1], provider.settings()) << "a queued write stores the newest record";
    EXPECT_EQ(repository.written[2], provider.settings());
}

TEST_F(SettingsProviderTest, FailedWriteFailsOnlyItsChangeAndTheNextWriteStoresTheNewestRecord) {
    repository.writesToFail = 1;
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    // The error comes out of the task of the setter whose write failed.
    EXPECT_THROW(runTask(provider.setDisplayMode(DisplayMode::split)), FormatError);
    EXPECT_EQ(provider.settings().displayMode(), DisplayMode::split) << "the change stays current";
    EXPECT_EQ(repository.cached->displayMode(), DisplayMode::split);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(repository.written.empty());

    // A failure does not block the queue. This write stores the whole current record, so the
    // display mode whose own write was lost is stored now together with the volume.
    EXPECT_NO_THROW(runTask(provider.setVolume(0.4)));
    ASSERT_EQ(repository.written.size(), 1u);
    EXPECT_EQ(repository.written[0].displayMode(), DisplayMode::split);
    EXPECT_DOUBLE_EQ(repository.written[0].volume(), 0.4);
}

// --- Setters.

TEST_F(SettingsProviderTest, MinuteSettersClampToTheirRanges) {
    struct Case {
        const char* setter;
        std::function<Task<>(SettingsProvider&, std::int64_t)> set;
        std::function<std::int64_t(const KDSSettings&)> get;
        std::int64_t input;
        std::int64_t stored;
    };
    const auto ready = [](SettingsProvider& p, std::int64_t v) { return p.setCustomerReadyMinutes(v); };
    const auto readyOf = [](const KDSSettings& s) { return s.customerReadyMinutes(); };
    const auto waiting = [](SettingsProvider& p, std::int64_t v) { return p.setCustomerWaitingMinutes(v); };
    const auto waitingOf = [](const KDSSettings& s) { return s.customerWaitingMinutes(); };
    // Customer-ready minutes are kept within 1 to 60 and waiting minutes within 10 to 240. The
    // rows try the limits themselves and values beyond them: 61 becomes 60, 5 becomes 10 and 300
    // becomes 240.
    const std::vector<Case> cases{
        {"ready", ready, readyOf, 0, 1},       {"ready", ready, readyOf, -3, 1},
        {"ready", ready, readyOf, 1, 1},       {"ready", ready, readyOf, 60, 60},
        {"ready", ready, readyOf, 61, 60},     {"waiting", waiting, waitingOf, 5, 10},
        {"waiting", waiting, waitingOf, 10, 10}, {"waiting", waiting, waitingOf, 240, 240},
        {"waiting", waiting, waitingOf, 300, 240},
    };
    // The rows share one provider. runTask waits for the write, so the last written record is the
    // one from the current row.
    for (const auto& c : cases) {
        runTask(c.set(provider, c.input));
        EXPECT_EQ(c.get(provider.settings()), c.stored) << c.setter << " " << c.input;
        EXPECT_EQ(c.get(repository.written.back()), c.stored) << c.setter << " " << c.input;
    }
}

TEST_F(SettingsProviderTest, VolumeIsStoredUnclamped) {
    // Unlike the minute setters, this one passes its value on as given, so 1.5 is still 1.5 in the
    // written record.
    runTask(provider.setVolume(1.5));
    EXPECT_DOUBLE_EQ(repository.written.back().volume(), 1.5);
}

TEST_F(SettingsProviderTest, TimingThresholdsChangeOnlyTheGivenValuesWithoutOrderCheck) {
    const KDSSettings before = provider.settings();
    // Fields left out of the braces are absent and keep their value. A warning of 20 lies above
    // the default late threshold of 15 and is accepted.
    runTask(provider.setTimingThresholds({.warning = 20}));
    EXPECT_EQ(provider.settings(), before.copyWith([](auto& f) { f.warningThresholdMinutes = 20; }))
        << "warning above late is kept as given";

    // Warning is left out this time, so the 20 from the first call has to survive.
    runTask(provider.setTimingThresholds({.inProgress = 4, .late = 30}));
    EXPECT_EQ(provider.settings().inProgressThresholdMinutes(), 4);
    EXPECT_EQ(provider.settings().warningThresholdMinutes(), 20);
    EXPECT_EQ(provider.settings().lateThresholdMinutes(), 30);
}

TEST(SettingsProviderPrinterTest, PrinterSettingsChangeOnlyTheGivenValues) {
    // A stored address gives the later calls something to lose if an absent ip were taken for an
    // empty one.
    Harness h(storedRecord([](auto& f) { f.printerIp = "10.0.0.5"; }));
    h.init();
    const KDSSettings before = h.provider.settings();
    runTask(h.provider.setPrinterSettings({.enabled = true}));
    EXPECT_EQ(h.provider.settings(), before.copyWith([](auto& f) { f.printerEnabled = true; }));

    // Neither enabled nor ip is given here, so the true set by the call above and the stored
    // address must remain. The false values do count as given, and they switch their options off.
    runTask(h.provider.setPrinterSettings({.isNetwork = false,
                                           .autoPrintOnBump = true,
                                           .combineItemPrints = false,
                                           .printKitchenRemark = true,
                                           .paperWidth = 58,
                                           .cutPaper = false,
                                           .chinesePrintMode = ChinesePrintMode::raster,
                                           .chineseCodePage = 1}));
    const KDSSettings& s = h.provider.settings();
    EXPECT_EQ(s.printerIp(), "10.0.0.5") << "an absent ip keeps the stored one";
    EXPECT_TRUE(s.printerEnabled());
    EXPECT_FALSE(s.printerIsNetwork());
    EXPECT_TRUE(s.autoPrintOnBump());
    EXPECT_FALSE(s.combineItemPrints());
    EXPECT_TRUE(s.printKitchenRemark());
    EXPECT_EQ(s.paperWidth(), 58);
    EXPECT_FALSE(s.cutPaperAfterPrint());
    EXPECT_EQ(s.chinesePrintMode(), ChinesePrintMode::raster);
    EXPECT_EQ(s.chineseCodePage(), 1);
    // The port and the new-order option were never passed, so they must still equal the values
    // from before the first call.
    EXPECT_EQ(s.printerPort(), before.printerPort());
    EXPECT_EQ(s.autoPrintOnNewOrder(), before.autoPrintOnNewOrder());

    runTask(h.provider.setPrinterSettings({.ip = "192.168.1.20"}));
    EXPECT_EQ(h.provider.settings().printerIp(), "192.168.1.20");
}

TEST_F(SettingsProviderTest, ForwardingSettersSwitchTogetherAndClearTargets) {
    // One call switches two flags, prep-expo and multi-clear, in both directions.
    runTask(provider.setMultiSyncEnabled(true));
    EXPECT_TRUE(provider.settings().prepExpoEnabled());
    EXPECT_TRUE(provider.settings().multiClearEnabled());
    runTask(provider.setMultiSyncEnabled(false));
    EXPECT_FALSE(provider.settings().prepExpoEnabled());
    EXPECT_FALSE(provider.settings().multiClearEnabled());

    runTask(provider.setMultiSyncTarget(std::string("KDS-EXPO")));
    runTask(provider.setSendToNextTarget(std::string("KDS-NEXT")));
    EXPECT_EQ(provider.settings().prepExpoTargetScreenId(), "KDS-EXPO");
    EXPECT_EQ(provider.settings().sendToNextTargetScreenId(), "KDS-NEXT");
    // The multi-sync target is kept in the prep-expo field. Passing std::nullopt clears that field
    // and leaves the send-to-next target alone.
    runTask(provider.setMultiSyncTarget(std::nullopt));
    EXPECT_EQ(provider.settings().prepExpoTargetScreenId(), std::nullopt);
    EXPECT_EQ(provider.settings().sendToNextTargetScreenId(), "KDS-NEXT");
    runTask(provider.setSendToNextTarget(std::nullopt));
    EXPECT_EQ(repository.written.back().sendToNextTargetScreenId(), std::nullopt);
}

TEST_F(SettingsProviderTest, UnsupportedAppLanguageFailsAndChangesNothing) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    // Codes are compared exactly: another case, a region suffix, a leading blank and empty text
    // are refused, not adjusted to a supported code.
    for (const std::string code : {"de", "JA", "en-US", " en", ""}) {
        try {
            runTask(provider.setAppLanguage(code));
            ADD_FAILURE() << "accepted " << code;
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), "Unsupported app language");
            EXPECT_EQ(error.name(), "language");
            EXPECT_EQ(error.value(), code);
        }
    }
    // The code is checked before the common save step, so a refused one leaves no trace in the
    // record, the cache or the store.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(repository.calls.empty()) << "neither cached nor written";
    EXPECT_EQ(provider.settings().appLanguage(), "en");
}

TEST_F(SettingsProviderTest, SupportedAppLanguageIsStoredAndBecomesTheInterfaceLanguage) {
    runTask(provider.setAppLanguage("ja"));
    EXPECT_EQ(provider.settings().appLanguage(), "ja");
    EXPECT_EQ(provider.uiLanguageCode(), "ja");
    EXPECT_EQ(repository.written.back().appLanguage(), "ja");
}

TEST(SettingsProviderLanguageTest, UnsupportedStoredLanguageShowsEnglishAndKeepsTheStoredValue) {
    // The setter would refuse "de", so the value is put straight into the stored record. The
    // English fallback applies to uiLanguageCode() alone; the record is not rewritten.
    Harness h(storedRecord([](auto& f) { f.appLanguage = "de"; }));
    h.init();
    EXPECT_EQ(h.provider.uiLanguageCode(), "en");
    EXPECT_EQ(h.provider.settings().appLanguage(), "de");
}

// --- Reset.

TEST(SettingsProviderResetTest, KeepsIdentityForgetsSecretAndWritesBeforeDeletingIt) {
    // Moves several fields away from their defaults, so that the comparison below can show they
    // were reset.
    Harness h(storedRecord([](auto& f) {
        f.appLanguage = "ja";
        f.warningThresholdMinutes = 3;
        f.posHost = "10.0.0.9";
        f.displayMode = DisplayMode::split;
        f.prepExpoTargetScreenId = "KDS-EXPO";
    }));
    h.init();
    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);

    // The event loop has not run yet, so everything checked before runTask is the immediate part
    // of the reset: one notification, the record cached and the secret forgotten in memory.
    auto resetting = h.provider.resetToDefaults();
    const KDSSettings& s = h.provider.settings();
    EXPECT_EQ(s.deviceId(), "KDS-STORED01");
    EXPECT_EQ(s.stationName(), "Grill");
    // The expected record is the defaults plus the two identity fields, so any other field that
    // survived the reset would fail here. That includes the base URL and token set by
    // storedRecord().
    EXPECT_EQ(s.fields(), KDSSettings::defaults()
                              .copyWith([](auto& f) {
                                  f.deviceId = "KDS-STORED01";
                                  f.stationName = "Grill";
                              })
                              .fields());
    EXPECT_EQ(s.backendBaseUrl(), "");
    EXPECT_EQ(s.updateDeviceToken(), "");
    EXPECT_EQ(h.provider.updatePairingSecret(), "");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(h.repository.calls, (std::vector<std::string>{"cache", "cacheSecret"}));

    runTask(std::move(resetting));
    // The stored secret is deleted after the record has been written, which is the order the next
    // test depends on.
    EXPECT_EQ(h.repository.calls, (std::vector<std::string>{"cache", "cacheSecret", "save", "clearSecret"}));
    EXPECT_EQ(h.repository.written.back(), s);
}

TEST(SettingsProviderResetTest, FailedRecordWriteKeepsTheStoredSecret) {
    Harness h;
    h.init();
    h.repository.writesToFail = 1;
    // The failed save ends the reset before the deletion step, so the secret stays in the store
    // and the caller gets the error.
    EXPECT_THROW(runTask(h.provider.resetToDefaults()), FormatError);
    EXPECT_EQ(std::count(h.repository.calls.begin(), h.repository.calls.end(), "clearSecret"), 0);
}

TEST(SettingsProviderResetTest, RealStoreHoldsTheResetRecordAndNoSecret) {
    test::TempDir dir;
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000)};
    // Declared after the folder and the clock it uses, so it is destroyed before them.
    HiveDatabase db{dir.path(), clock};
    runTask(db.init());
    // A volume of 0.1 differs from the default 0.7, so the last check can tell the reset record
    // from the old one.
    runTask(db.saveSettings(storedRecord([](auto& f) { f.volume = 0.1; }).toJson()));
    runTask(db.saveSettingValue("update_pairing_secret", "s3cret"));
    SettingsLocalDataSource source{db};
    SettingsRepositoryImpl repository{source};
    Stream<bool> connection;
    Stream<KdsUpdateBootstrapSync> bootstrap;
    SettingsProvider provider{repository, [] { return false; }, connection, bootstrap};
    runTask(provider.init());
    EXPECT_EQ(provider.updatePairingSecret(), "s3cret");

    runTask(provider.resetToDefaults());
    EXPECT_EQ(db.getSettingValue("update_pairing_secret"), std::nullopt);
    // Reading through a second data source shows what the database holds, independent of the
    // object that took part in the reset.
    SettingsLocalDataSource restarted{db};
    EXPECT_EQ(restarted.getSettings(), provider.settings());
    EXPECT_DOUBLE_EQ(restarted.getSettings().volume(), 0.7);
}

// --- Values pushed by the point of sale.

TEST(SettingsProviderSyncTest, SyncedUpdatesApplyOnlyNewNonEmptyValues) {
    struct Case {
        const char* name;
        std::function<Task<>(SettingsProvider&)> apply;
        std::function<void(KDSSettings::Fields&)> expected; // null: nothing changes
    };
    const std::vector<Case> cases{
        {"same name in blanks", [](auto& p) { return p.applySyncedStationName("  Grill \t"); }, nullptr},
        {"blank name", [](auto& p) { return p.applySyncedStationName("   "); }, nullptr},
        {"name in other case", [](auto& p) { return p.applySyncedStationName("GRILL"); },
         [](auto& f) { f.stationName = "GRILL"; }},
        {"new name trimmed", [](auto& p) { return p.applySyncedStationName(" Line 2 "); },
         [](auto& f) { f.stationName = "Line 2"; }},
        {"identity without name", [](auto& p) { return p.applySyncedStationIdentity("KDS-NEW1", " "); }, nullptr},
        {"identity without id", [](auto& p) { return p.applySyncedStationIdentity("", "Bar"); }, nullptr},
        {"same identity in blanks",
         [](auto& p) { return p.applySyncedStationIdentity(" KDS-STORED01 ", "Grill "); }, nullptr},
        {"new identity trimmed", [](auto& p) { return p.applySyncedStationIdentity(" KDS-NEW1", " Bar "); },
         [](auto& f) {
             f.deviceId = "KDS-NEW1";
             f.stationName = "Bar";
         }},
        {"same id, new name", [](auto& p) { return p.applySyncedStationIdentity("KDS-STORED01", "Bar"); },
         [](auto& f) { f.stationName = "Bar"; }},
        {"same languages", [](auto& p) { return p.applySyncedBusinessLanguages(AppLanguageSettings("en", "zh")); },
         nullptr},
        {"swapped languages",
         [](auto& p) { return p.applySyncedBusinessLanguages(AppLanguageSettings("zh", "en")); },
         [](auto& f) {
             f.firstLanguage = "zh";
             f.secondLanguage = "en";
         }},
        {"blank token", [](auto& p) { return p.applySyncedUpdateBootstrap(" ", "https://b.example"); }, nullptr},
        {"blank base url", [](auto& p) { return p.applySyncedUpdateBootstrap("tok-2", ""); }, nullptr},
        {"same bootstrap in blanks",
         [](auto& p) { return p.applySyncedUpdateBootstrap(" tok-1", "https://api.example "); }, nullptr},
        {"new token, same url", [](auto& p) { return p.applySyncedUpdateBootstrap("tok-2", "https://api.example"); },
         [](auto& f) { f.updateDeviceToken = "tok-2"; }},
        {"new bootstrap trimmed",
         [](auto& p) { return p.applySyncedUpdateBootstrap(" tok-3 ", " https://b.example/ "); },
         [](auto& f) {
             f.updateDeviceToken = "tok-3";
             f.backendBaseUrl = "https://b.example/";
         }},
    };
    for (const auto& c : cases) {
        // A new harness per row keeps an accepted value from becoming the starting point of the
        // next row.
        Harness h;
        h.init();
        QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
        runTask(c.apply(h.provider));
        // Without an expected change not even the cache is touched, in contrast to the plain
        // setters, which save a value they already hold.
        if (!c.expected) {
            EXPECT_EQ(h.provider.settings(), storedRecord()) << c.name;
            EXPECT_EQ(spy.count(), 0) << c.name;
            EXPECT_TRUE(h.repository.calls.empty()) << c.name;
            continue;
        }
        // The whole record is compared, so a change to a field that the row does not name would
        // fail as well.
        EXPECT_EQ(h.provider.settings(), storedRecord().copyWith(c.expected)) << c.name;
        EXPECT_EQ(spy.count(), 1) << c.name;
        ASSERT_EQ(h.repository.written.size(), 1u) << c.name;
        EXPECT_EQ(h.repository.written[0], h.provider.settings()) << c.name;
    }
}

TEST(SettingsProviderSyncTest, InvalidStationIdentityIsRefusedWithOneLogLine) {
    // The ids break one rule each: no prefix, nothing after the prefix, a lower-case prefix, a
    // space, a slash, 65 characters after the prefix, and a line break.
    const std::vector<std::string> invalid{"Bar-1", "KDS-", "kds-abc", "KDS-has space", "KDS-a/b",
                                           "KDS-" + std::string(65, 'A'), "KDS-a\nb"};
    for (const auto& id : invalid) {
        Harness h;
        h.init();
        QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
        // Capturing starts after init(), so the lines belong to the refused identity.
        test::LogCapture log;
        runTask(h.provider.applySyncedStationIdentity(id, "Bar"));
        log.stop();
        EXPECT_EQ(h.provider.settings(), storedRecord()) << id;
        EXPECT_EQ(spy.count(), 0) << id;
        EXPECT_TRUE(h.repository.calls.empty()) << id;
        ASSERT_EQ(log.lines().size(), 1u) << id;
        // rfind with position 0 tests whether the line starts with this text; the id after it
        // varies by row.
        EXPECT_EQ(log.lines()[0].rfind("SettingsProvider: ignoring invalid station identity ", 0), 0u) << log.lines()[0];
        // Matters for the last id, whose line break must not reach the log as it is.
        EXPECT_EQ(log.lines()[0].find('\n'), std::string::npos) << "stays one line";
    }
    test::LogCapture log;
    Harness h;
    h.init();
    runTask(h.provider.applySyncedStationIdentity("Bar-1", "Bar"));
    log.stop();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "SettingsProvider: ignoring invalid station identity Bar-1");

    // The accepted side of the same rules: mixed case, digits and inner hyphens are allowed, and
    // 64 characters after the prefix still pass where 65 did not.
    for (const std::string& id : std::vector<std::string>{"KDS-a-B-9", "KDS-" + std::string(64, 'z')}) {
        Harness accepted;
        accepted.init();
        runTask(accepted.provider.applySyncedStationIdentity(id, "Bar"));
        EXPECT_EQ(accepted.provider.settings().deviceId(), id);
    }
}

TEST_F(SettingsProviderTest, UpdateBootstrapEventsAreAdoptedWithoutWaiting) {
    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    // Both events are queued before any is handled. The first changes base URL and token together,
    // with one notification and one write; the second then finds them already held.
    h.bootstrap.add({.backendBaseUrl = "https://b.example", .updateDeviceToken = "tok-9"});
    h.bootstrap.add({.backendBaseUrl = "https://b.example", .updateDeviceToken = "tok-9"});
    drainEvents();
    EXPECT_EQ(provider.settings().backendBaseUrl(), "https://b.example");
    EXPECT_EQ(provider.settings().updateDeviceToken(), "tok-9");
    EXPECT_EQ(spy.count(), 1) << "the repeated event changes nothing";
    ASSERT_EQ(repository.written.size(), 1u);
}

// --- Point-of-sale status.

TEST(SettingsProviderPosStatusTest, BlankPosHostStaysNotSetWhateverTheLink) {
    // A host made of blanks counts as no host.
    Harness h(storedRecord([](auto& f) { f.posHost = "  "; }));
    // The link is up at init() and the events go both ways, so neither the first check nor a later
    // event may move the status.
    h.connected = true;
    h.init();
    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
    for (bool event : {true, false, true}) h.connection.add(event);
    drainEvents();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::notSet);
    EXPECT_EQ(spy.count(), 0);
}

TEST(SettingsProviderPosStatusTest, StatusFollowsConnectionAndNotifiesOnlyOnChange) {
    Harness h(storedRecord([](auto& f) { f.posHost = "10.0.0.9"; }));
    // Attached before init(), so the notifications made during initialisation are counted too.
    QSignalSpy spy(&h.provider, &SettingsProvider::settingsChanged);
    h.init();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::offline) << "the check said not connected";
    // The step from notSet to offline makes one notification and the end of init() the other.
    // Without a POS host the first one does not occur and the count is 1.
    EXPECT_EQ(spy.count(), 2) << "the status change and the end of init";

    spy.clear();
    h.connection.add(true);
    // The second event repeats the state already reached, so it must not notify.
    h.connection.add(true);
    drainEvents();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::online);
    EXPECT_EQ(spy.count(), 1);
    h.connection.add(false);
    drainEvents();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::offline);
    // The spy was not cleared after going online, so the 2 is that change plus this one.
    EXPECT_EQ(spy.count(), 2);
}

TEST(SettingsProviderPosStatusTest, ConnectedAtInitIsOnlineAndAResetWaitsForTheNextEvent) {
    Harness h(storedRecord([](auto& f) { f.posHost = "10.0.0.9"; }));
    h.connected = true;
    h.init();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::online);

    // The reset empties the POS host, but the status is not worked out again here and keeps its
    // old value.
    runTask(h.provider.resetToDefaults());
    EXPECT_EQ(h.provider.posStatus(), PosStatus::online) << "worked out only on events";
    // Although the event says connected, the host is now blank, so the status becomes notSet.
    h.connection.add(true);
    drainEvents();
    EXPECT_EQ(h.provider.posStatus(), PosStatus::notSet);
}

// --- QML face.

TEST_F(SettingsProviderTest, QmlPropertiesAndRequestsReachTheRecord) {
    // Read by name through Qt's property system, the way QML reaches it.
    const QVariantMap map = provider.property("settings").toMap();
    // The exact count fails when an entry is added to the map or dropped from it, so it has to be
    // updated along with the map.
    EXPECT_EQ(map.size(), 64);
    EXPECT_EQ(map.value("displayMode").toString(), "classic");
    EXPECT_FALSE(map.contains("boardDisplayMode"));
    EXPECT_EQ(map.value("displaySize").toString(), "auto");
    EXPECT_EQ(map.value("stationName").toString(), "Grill");
    EXPECT_TRUE(map.value("printerIp").isNull());
    EXPECT_EQ(map.value("lateThresholdMinutes").toLongLong(), 15);
    EXPECT_EQ(map.value("warningKeywords").toStringList().size(), 6);
    EXPECT_EQ(provider.property("uiLanguageCode").toString(), "en");
    EXPECT_EQ(provider.property("posStatus").toString(), "notSet");
    EXPECT_EQ(provider.property("updatePairingSecret").toString(), "s3cret");
    EXPECT_TRUE(provider.property("isInitialized").toBool());

    QSignalSpy spy(&provider, &SettingsProvider::settingsChanged);
    test::LogCapture log;
    // An unknown mode is logged and dropped without a notification or a write.
    QMetaObject::invokeMethod(&provider, "requestDisplayMode", Q_ARG(QString, "bogus"));
    QMetaObject::invokeMethod(&provider, "requestDisplayMode", Q_ARG(QString, "tiled"));
    const QVariantMap thresholds{{"warning", 12}};
    const QVariantMap printer{{"ip", "10.1.1.1"}, {"chinesePrintMode", "code_page"}};
    // The map names just the warning threshold, so the late threshold has to stay at 15.
    QMetaObject::invokeMethod(&provider, "requestTimingThresholds", Q_ARG(QVariantMap, thresholds));
    // Enum values arrive from QML as text: "code_page" becomes ChinesePrintMode::codePage.
    QMetaObject::invokeMethod(&provider, "requestPrinterSettings", Q_ARG(QVariantMap, printer));
    // The setter fails for this code. The request has no caller to give the error to, so it ends
    // up as a log line.
    QMetaObject::invokeMethod(&provider, "requestAppLanguage", Q_ARG(QString, "xx"));
    // Lets the queued writes finish and the failed language request be logged before capturing
    // stops.
    drainEvents();
    log.stop();

    EXPECT_EQ(provider.settings().displayMode(), DisplayMode::tiled);
    EXPECT_EQ(provider.settings().warningThresholdMinutes(), 12);
    EXPECT_EQ(provider.settings().lateThresholdMinutes(), 15);
    EXPECT_EQ(provider.settings().printerIp(), "10.1.1.1");
    EXPECT_EQ(provider.settings().chinesePrintMode(), ChinesePrintMode::codePage);
    // Five requests give three changes: the tiled mode, the thresholds and the printer settings.
    // The unknown mode and the unsupported language add one log line each instead.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(repository.written.size(), 3u);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "SettingsProvider: unknown display mode bogus");
    EXPECT_NE(log.lines()[1].find("SettingsProvider: setAppLanguage"), std::string::npos) << log.lines()[1];
    EXPECT_NE(log.lines()[1].find("Unsupported app language"), std::string::npos) << log.lines()[1];
}
