/*
 * Starts the app's network services on stored settings and checks them from outside, over sockets.
 * The fixture builds the service locator on a temporary folder; each test then creates the app,
 * waits for its settings and starts the services through the test peer. One test follows the
 * working path: a search on UDP 22222, pairing on 34443, then a ticket to 9100 that comes out at a
 * listening paper printer. The other occupies 9100 first and checks that the start fails there.
 */
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/kds_app.h"
#include "app/kds_app_test_peer.h"
#include "core/errors.h"
#include "data/datasources/network/star_discovery.h"
#include "data/datasources/network/star_printer_server.h"
#include "data/repositories/settings_repository.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "providers/settings_provider.h"
#include "services/clover/clover_link_server.h"
#include "services/clover/print_capture_retention.h"
#include "services/orders/order_service.h"
#include "support/log_capture.h"
#include "support/net_namespace.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "../../data/datasources/network/star_printer_test_client.h"
#include "../../data/datasources/network/star_test_jobs.h"
#include "../printer/escpos_test_reader.h"
#include "clover_link_test_client.h"

using namespace kds;
using namespace std::chrono_literals;
using kds::test::drainEvents;
using kds::test::runTask;
using kds::test::waitUntil;

namespace {

// The query is 9 + 7 + 7 + 2 + 3 = 28 bytes. The zero bytes are made by count, because a
// QByteArray built from a plain literal ends at its first zero.
QByteArray searchQuery() {
    return QByteArray("STR_BCAST") + QByteArray(7, '\0') + QByteArray("RQ1.0.0") + QByteArray(2, '\0') +
           QByteArray::fromHex("1c0000");
}

// Binary mode keeps the printer bytes as they are. A file that cannot be opened gives an empty
// array, not an error.
QByteArray sampleFile(const std::string& name) {
    std::ifstream in(test::samplesFolder() / name, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The whole program's wiring on the real ports, inside a namespace of its own
// so that the ports are free and nothing leaves the host.
class CloverStartupTest : public ::testing::Test {
protected:
    // The skip returns from here before any service is built, and the test body does not run.
    // TearDown still does, so it has to cope with an app that was never made.
    void SetUp() override {
        if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
        sl().reset();
        runTask(initServiceLocator(documents.path()));
    }
    // The app goes before the locator, so that it does not outlive the services it was started
    // with. Each drain runs the events that the step before it left queued.
    void TearDown() override {
        app.reset();
        drainEvents();
        sl().reset();
        drainEvents();
    }
    // Changes only the fields that the callback sets and returns once they are saved. Call it
    // before the app is made, so that the app loads the new values.
    void store(const std::function<void(KDSSettings::Fields&)>& change) {
        auto& repository = sl().get<SettingsRepository>();
        runTask(repository.saveSettings(repository.getSettings().copyWith(change)));
    }

    // Members are destroyed in reverse order, so the namespace is entered before the other members
    // exist and left after they are gone.
    test::ScopedNetNamespace space;
    test::TempDir documents;
    std::unique_ptr<KDSApp> app;
};

} // namespace

TEST_F(CloverStartupTest, CloverFindsPairsWithAndPrintsThroughTheStation) {
    test::TicketListener paperPrinter;
    store([&](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.printerIp = "127.0.0.1";
        f.printerPort = paperPrinter.port();
        f.autoPrintOnNewOrder = true;
    });
    const std::string deviceId = sl().get<SettingsRepository>().getSettings().deviceId();
    app = std::make_unique<KDSApp>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->settingsProvider().isInitialized(); }, 10000));
    test::LogCapture log;
    runTask(KDSAppTestPeer::startServices(*app));

    // Looking up a service that was not registered throws StateError, so these lines check the
    // registration as well as the start.
    EXPECT_TRUE(sl().get<StarPrinterServer>().isStarted());
    EXPECT_TRUE(sl().get<StarDiscovery>().isStarted());
    EXPECT_TRUE(sl().get<CloverLinkServer>().isStarted());
    (void)sl().get<PrintCaptureRetention>();

    // Clover's printer search finds the station at the loopback address.
    QUdpSocket search;
    ASSERT_TRUE(search.bind(QHostAddress::LocalHost, 0));
    search.writeDatagram(searchQuery(), QHostAddress("127.0.0.1"), 22222);
    ASSERT_TRUE(runTask(waitUntil([&] { return search.hasPendingDatagrams(); })));
    const QByteArray reply = search.receiveDatagram().data();
    ASSERT_EQ(reply.size(), 302);
    EXPECT_EQ(reply.mid(88, 4), QByteArray::fromHex("7f000001"));
    const auto hardware = StarDiscovery::hardwareAddress(deviceId);
    EXPECT_EQ(reply.mid(78, 6), QByteArray(reinterpret_cast<const char*>(hardware.data()), 6));

    // The companion app pairs and names the station; the name is stored.
    const auto exchange = runTask(test::pairWith(34443, [&deviceId](const test::LinkJson& hello) {
        // The name goes out with a blank on either side and must be answered and stored without
        // them.
        return test::lineOf(test::pairingRequest(hello, deviceId, " Grill Line "));
    }));
    ASSERT_TRUE(exchange.reply().has_value());
    EXPECT_EQ(exchange.replyField("result"), "configured");
    EXPECT_EQ(exchange.replyField("printerName"), "Grill Line");
    EXPECT_EQ(sl().get<SettingsRepository>().getSettings().stationName(), "Grill Line");
    EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "Clover connection: " + exchange.reply()->dump()),
              log.lines().end());

    // A printed kitchen ticket becomes an order and a paper ticket ending in a cut.
    auto clover = runTask(test::connectTo(9100));
    runTask(test::writeAll(clover.get(), sampleFile("dine_in.bin")));
    ASSERT_TRUE(runTask(waitUntil([&] { return paperPrinter.tickets.size() == 1; }, 10s)));
    const auto tokens = test::escPosTokens(paperPrinter.tickets[0]);
    // Must stop the test when it fails, since end() - 3 below needs at least three tokens.
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens.front(), "ESC @");
    EXPECT_EQ(std::vector<std::string>(tokens.end() - 3, tokens.end()),
              (std::vector<std::string>{"ESC d 5", "FS .", "GS V 48"}));
    // The station name on the ticket is the one the pairing gave.
    EXPECT_NE(paperPrinter.tickets[0].indexOf("KDS: Grill Line"), -1);
}

TEST_F(CloverStartupTest, TakenPrintPortStopsTheLaterServers) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 9100));
    app = std::make_unique<KDSApp>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->settingsProvider().isInitialized(); }, 10000));
    EXPECT_THROW(runTask(KDSAppTestPeer::startServices(*app)), StateError);
    // The throw shows that the start never got as far as registering this service.
    EXPECT_THROW(sl().get<StarDiscovery>(), StateError);
    EXPECT_THROW(sl().get<CloverLinkServer>(), StateError);
    // The search port stays free.
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::AnyIPv4, 22222));
}
