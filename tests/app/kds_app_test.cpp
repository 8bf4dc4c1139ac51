/*
 * Runs the application root over the real service registry and a temporary data folder, with only
 * the back-end start replaced by a recorder. The fixture resets the registry and the settings for
 * each test, while the folder and its device id last for the suite. Tests change settings either
 * through the settings provider, which the running application follows, or through the repository,
 * to stand for what an earlier run stored. The window tests load the real QML and check what
 * happens before and after the first frame.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QSslKey>

#include "services/clover/clover_link_identity.h"
#include "app/app_entry.h"
#include "app/kds_app.h"
#include "app/kds_app_test_peer.h"
#include "core/time/clock.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "data/repositories/settings_repository.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "l10n/app_strings.h"
#include "providers/orders_provider.h"
#include "providers/screens_provider.h"
#include "providers/settings_provider.h"
#include "providers/theme_provider.h"
#include "services/orders/order_service.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

namespace {

// Sockets of this process that listen for TCP connections or are bound for
// datagrams: its socket inodes matched against the kernel's socket tables.
int boundSocketsOfThisProcess() {
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The error code keeps a descriptor that cannot be read as a link from throwing; it is
        // passed over.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        // A link reads like "socket:[12345]": 14 characters, of which the 8 in front and the
        // closing bracket are cut, leaving 14 - 9 = 5 digits.
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    int count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6", "/proc/self/net/udp", "/proc/self/net/udp6"}) {
        // True for tcp6 as well. Datagram sockets have no listening state, so for the udp tables
        // the state column is ignored.
        const bool tcp = std::string(table).find("tcp") != std::string::npos;
        std::ifstream file(table);
        std::string line;
        std::getline(file, line); // header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;) f.push_back(field);
            // The tenth column is the socket's inode; the tables also list sockets of other
            // processes, which this drops.
            if (f.size() < 10 || !inodes.count(f[9])) continue;
            if (!tcp || f[3] == "0A") ++count; // 0A: LISTEN
        }
    }
    return count;
}

// The real wiring over a data folder that lives for the whole suite (so the
// link identity is made once); every test starts from a defaults record with
// the same device id and a fresh registry.
class KDSAppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { documents = std::make_unique<test::TempDir>(); }
    static void TearDownTestSuite() { documents.reset(); }

    // The registry is rebuilt first, as the repository comes from it. Everything but the device id
    // goes back to the defaults: the stored link identity belongs to that id, and another id would
    // have it made anew at the next start.
    void SetUp() override {
        sl().reset();
        runTask(initServiceLocator(documents->path()));
        auto& repository = sl().get<SettingsRepository>();
        const auto deviceId = repository.getSettings().deviceId();
        runTask(repository.saveSettings(
            KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) { f.deviceId = deviceId; })));
        (void)sl().get<OrderService>();
    }
    // Taken down in order of use: the engine with its window, then the root that loaded it. Queued
    // events run while the services are still registered, and the registry goes last.
    void TearDown() override {
        engine.reset();
        app.reset();
        drainEvents();
        sl().reset();
    }

    // Builds the root with a back-end start that only records its calls.
    void makeApp() {
        app = std::make_unique<KDSApp>([this](KDSSettings settings, KDSApp::OnStationName) -> Task<> {
            startedWith.push_back(settings);
            co_return;
        });
        // The settings load asynchronously, and the tests read them as soon as this returns.
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->settingsProvider().isInitialized(); }, 10000));
        drainEvents();
    }
    // The application's window, loaded by the root as the program loads it;
    // null when the load fails.
    QQuickWindow* loadWindow() {
        engine = std::make_unique<QQmlApplicationEngine>();
        if (!app->load(*engine) || engine->rootObjects().isEmpty()) return nullptr;
        return qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    }
    // Writes past the settings provider, so a running application does not take the change up
    // until the provider's init() reads the store again. Called before makeApp(), it sets what the
    // first load finds.
    void storeSettings(const std::function<void(KDSSettings::Fields&)>& change) {
        auto& repository = sl().get<SettingsRepository>();
        runTask(repository.saveSettings(repository.getSettings().copyWith(change)));
    }
    // Hands the announcement straight to the discovery object, so no network is needed, and drains
    // the events so that the station is known when this returns.
    void announceStation(const std::string& id) {
        sl().get<UDPDiscovery>().handleAnnouncement(Json{{"device_id", id}, {"station_name", "Station " + id}},
                                                    "10.0.0.5", KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000));
        drainEvents();
    }

    static inline std::unique_ptr<test::TempDir> documents;
    std::unique_ptr<KDSApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::vector<KDSSettings> startedWith;
};

std::optional<std::string> idOf(const std::optional<KDSScreen>& screen) {
    return screen ? std::optional(screen->deviceId()) : std::nullopt;
}

} // namespace

TEST_F(KDSAppTest, AStationIdAdoptedFromThePointOfSaleStartsWithANewLinkIdentity) {
    // A copy, because the registry that owns the identity is reset below and a reference would
    // dangle.
    const auto oldIdentity = sl().get<CloverLinkIdentity>();
    storeSettings([](KDSSettings::Fields& f) { f.deviceId = "KDS-POS-ADOPTED-" + KDSSettings::newDeviceId().substr(4); });
    const auto adopted = sl().get<SettingsRepository>().getSettings().deviceId();
    ASSERT_NE(adopted, oldIdentity.screenId());
    // The next start: the settings' id and the stored identity differ.
    sl().reset();
    ASSERT_NO_THROW(runTask(initServiceLocator(documents->path())));
    const auto& identity = sl().get<CloverLinkIdentity>();
    EXPECT_EQ(identity.screenId(), adopted);
    EXPECT_NE(identity.certificate(), oldIdentity.certificate());
    // The new certificate must come with its private key, or the link could not be served with it.
    EXPECT_FALSE(identity.securityContext().privateKey().isNull());
}

TEST_F(KDSAppTest, LanguageScopeFollowsTheInterfaceLanguageCodeOnly) {
    storeSettings([](KDSSettings::Fields& f) { f.appLanguage = "ja"; });
    makeApp();
    auto& scope = app->languageScope();
    EXPECT_EQ(scope.languageCode(), "ja") << "the stored language once the settings have loaded";
    EXPECT_EQ(AppStrings::currentLanguage(), "ja");

    // Made after the first load, so the switch to "ja" is not counted: "fr" gives 1 and the
    // fallback to "en" gives 2.
    QSignalSpy spy(&scope, &AppLanguageScope::languageCodeChanged);
    runTask(app->settingsProvider().setVolume(0.3));
    runTask(app->settingsProvider().setDisplayMode(DisplayMode::tiled));
    EXPECT_EQ(spy.count(), 0) << "another setting does not touch the language";

    runTask(app->settingsProvider().setAppLanguage("fr"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(scope.languageCode(), "fr");
    EXPECT_EQ(AppStrings::currentLanguage(), "fr");

    // A stored code outside the six (written by an older or foreign build) shows English.
    storeSettings([](KDSSettings::Fields& f) { f.appLanguage = "de"; });
    // Reads the store again, since the line above went past the provider.
    runTask(app->settingsProvider().init());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(scope.languageCode(), "en");
    EXPECT_EQ(AppStrings::currentLanguage(), "en");
}

// Follows two targets through two paths. A settings change applies the stored ids in full, so an
// absent id clears its target; the start of the services only sets the ids that are present.
TEST_F(KDSAppTest, SettingsChangesClearAbsentTargetsWhileTheStartLeavesThem) {
    announceStation("KDS-BBBBBBBB");
    announceStation("KDS-CCCCCCCC");
    makeApp();
    auto& screens = app->screensProvider();
    auto& service = sl().get<ScreenCommunicationService>();
    auto& settings = app->settingsProvider();

    runTask(settings.setSendToNextTarget("KDS-BBBBBBBB"));
    runTask(settings.setMultiSyncTarget("KDS-CCCCCCCC"));
    EXPECT_EQ(idOf(screens.sendToNextTarget()), "KDS-BBBBBBBB");
    EXPECT_EQ(idOf(screens.prepExpoTarget()), "KDS-CCCCCCCC");
    EXPECT_EQ(idOf(service.sendToNextTarget()), "KDS-BBBBBBBB");

    runTask(settings.setSendToNextTarget(std::nullopt));
    EXPECT_EQ(idOf(screens.sendToNextTarget()), std::nullopt) << "a notification clears a target whose id is absent";
    EXPECT_EQ(idOf(screens.prepExpoTarget()), "KDS-CCCCCCCC");

    // One setting switches both flags of the service on.
    runTask(settings.setMultiSyncEnabled(true));
    EXPECT_TRUE(service.prepExpoEnabled());
    EXPECT_TRUE(service.multiClearEnabled());

    // Chosen on the panel but not (yet) stored: the start must not undo it,
    // and it sets the stored prep-expo target again.
    screens.setSendToNextTarget(service.getScreen("KDS-BBBBBBBB"));
    // Now panel and store disagree both ways: send-to-next is chosen but not stored, prep-expo is
    // stored but not chosen. The start must keep the first and restore the second.
    screens.setPrepExpoTarget(std::nullopt);
    // Runs the start directly instead of waiting for a frame, so this test needs no window.
    runTask(KDSAppTestPeer::startServices(*app));
    ASSERT_EQ(startedWith.size(), 1u);
    EXPECT_EQ(startedWith.front(), settings.settings()) << "the back-end starts with the current record";
    EXPECT_EQ(idOf(screens.sendToNextTarget()), "KDS-BBBBBBBB") << "the start leaves an absent id's target alone";
    EXPECT_EQ(idOf(screens.prepExpoTarget()), "KDS-CCCCCCCC") << "and sets the stored ones";
    EXPECT_EQ(idOf(service.prepExpoTarget()), "KDS-CCCCCCCC");
}

TEST_F(KDSAppTest, NothingListensBeforeTheFirstFrameAndTheBackEndStartsOnceAfterIt) {
    // A window needs a QGuiApplication; under a plain core application the test is skipped, not
    // failed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
    {
        // The probe itself sees a listening socket.
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The count of exactly 1 also shows that
        // building the registry opened no socket, and the probe closes at the end of the block,
        // before the count of 0 is expected.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        ASSERT_EQ(boundSocketsOfThisProcess(), 1);
    }
    prepareInterface();
    makeApp();
    // Capturing starts before the load so that the first-frame line cannot be missed.
    test::LogCapture log;
    auto* window = loadWindow();
    ASSERT_NE(window, nullptr);
    // Checked before any wait, because the first frame can come as soon as the event loop runs.
    EXPECT_EQ(boundSocketsOfThisProcess(), 0) << "no socket opens before the first frame";
    EXPECT_FALSE(app->servicesStartRequested());

    EXPECT_EQ(window->title(), "VelkoKDS Clover");
    auto* mainScreen = window->findChild<QQuickItem*>("main-screen");
    ASSERT_NE(mainScreen, nullptr);
    EXPECT_EQ(mainScreen->width(), window->width()) << "the one root page fills the window";
    EXPECT_EQ(mainScreen->height(), window->height());
    auto* host = window->findChild<QQuickItem*>("kds-app-update-prompt-host");
    ASSERT_NE(host, nullptr);
    // The prompt host sits in the window but must take no room from the main screen.
    EXPECT_EQ(host->width(), 0);
    EXPECT_EQ(host->height(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return startedWith.size() == 1; }, 10000));
    // The time differs from run to run, so the line is matched by pattern; it must appear exactly
    // once.
    const std::regex firstFrame("VelkoKDS Clover: first frame after [0-9]+ ms");
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [&](const std::string& line) { return std::regex_match(line, firstFrame); }),
              1);

    // Ctrl+R opens the recall list above the board.
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto* dialog = window->findChild<QObject*>("recall-dialog");
        return dialog != nullptr && dialog->property("visible").toBool();
    }, 3000)) << "the recall dialog opens on Ctrl+R";

    // The spy is in place before the resize that brings on another frame, so that frame is not
    // lost. The events are drained afterwards to give a wrong second start the chance to show.
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->setWidth(window->width() + 10);
    ASSERT_TRUE(frames.wait(5000));
    drainEvents();
    EXPECT_EQ(startedWith.size(), 1u) << "later frames start nothing";
}

TEST_F(KDSAppTest, WindowFollowsTheThemeAndTheLanguage) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
    prepareInterface();
    makeApp();
    auto* window = loadWindow();
    ASSERT_NE(window, nullptr);
    const QColor dark("#111827");
    const QColor light("#F3F4F6");
    EXPECT_EQ(window->color(), dark);

    app->themeProvider().setDarkMode(false);
    // Read right after the switch, with no wait between, so the animation cannot have reached its
    // end colour yet.
    EXPECT_NE(window->color(), light) << "the switch is animated, not instant";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->color() == light; }, 3000));

    runTask(app->settingsProvider().setAppLanguage("ja"));
    // Both sides go through QLocale because it completes the name: "ja" becomes "ja_JP", so
    // comparing with the bare code would fail.
    EXPECT_EQ(window->property("locale").value<QLocale>().name(), QLocale("ja").name());
}

TEST_F(KDSAppTest, TheCompletedOrdersAreReadRightAfterTheFirstFrame) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
    // One item finished now, 3 min 25 s after it came in.
    const KdsDateTime now = sl().get<Clock>().now();
    // 205 s are 3 min 25 s, the "03:25" expected at the end. The order itself is made 4 minutes
    // old, so an average taken from the order's times would show "04:00" and fail.
    const OrderItem done(OrderItem::Fields{.id = "d-i",
                                           .name = "Fries",
                                           .quantity = 1,
                                           .remainingQuantity = 0,
                                           .isCompleted = true,
                                           .receivedAt = now.add(std::chrono::seconds(-205)),
                                           .completedAt = now});
    // Stored before the application is built, so the order can only reach it by being read from
    // the store.
    runTask(sl().get<OrderRepository>().completeOrder(Order(Order::Fields{.id = "done",
                                                                         .orderNumber = "7",
                                                                         .type = OrderType::dineIn,
                                                                         .items = {done},
                                                                         .createdAt = now.add(std::chrono::minutes(-4)),
                                                                         .completedAt = now})));
    prepareInterface();
    makeApp();
    auto* window = loadWindow();
    ASSERT_NE(window, nullptr);
    auto* average = window->findChild<QQuickItem*>("sidebar-average-item-time");
    ASSERT_NE(average, nullptr);
    // The empty list and "00:00" are checked before any wait, while the stored order is already
    // there to be read.
    EXPECT_TRUE(app->ordersProvider().completedOrders().empty()) << "the first frame does not wait for them";
    EXPECT_EQ(average->property("text").toString(), "00:00");

    // Waits only for the start request and then checks without waiting again, so the completed
    // orders must have been read by the time the back-end start is asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->servicesStartRequested(); }, 10000));
    ASSERT_EQ(app->ordersProvider().completedOrders().size(), 1u) << "the recall list, right after the first frame";
    EXPECT_EQ(app->ordersProvider().completedModel().indexOf("done"), 0);
    EXPECT_EQ(average->property("text").toString(), "03:25");
}
