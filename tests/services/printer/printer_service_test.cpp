/*
 * Drives PrinterService and the PrinterConnection under it, from a settings record to the bytes
 * that arrive at a local listener. The service gets the connection at construction, and
 * configure() passes a usable network address on to it, so tests set up the service and read the
 * effect on the connection. A print call first checks settings, switches and items, then sends one
 * ticket over a connection of its own and returns whether that worked. Refusals and failures come
 * back as false, and the captured log tells them apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/printer/printer_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "../../data/datasources/network/star_printer_test_client.h"
#include "escpos_test_reader.h"

using namespace kds;
using kds::test::runTask;

namespace {

KDSSettings settings(const std::function<void(KDSSettings::Fields&)>& change) {
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.printerIsNetwork = true;
        f.printerIp = "10.0.0.5";
        f.printerPort = 9101;
        change(f);
    });
}

Order order() {
    return Order("o1", "7", OrderType::dineIn, {OrderItem("i1", "Burger", 2)}, KdsDateTime::fromMillisSinceEpoch(0));
}

class PrinterServiceTest : public ::testing::Test {
protected:
    // Declared before the service, which is constructed from it, so it is built first and
    // destroyed last.
    PrinterConnection connection;
    PrinterService printer{connection};
    test::LogCapture log;
};

} // namespace

TEST_F(PrinterServiceTest, ConfigurePointsTheConnectionOnlyAtAUsableNetworkAddress) {
    EXPECT_EQ(connection.host(), std::nullopt);
    EXPECT_EQ(connection.port(), 9100);
    EXPECT_FALSE(printer.settings().has_value());

    printer.configure(settings([](auto&) {}));
    EXPECT_EQ(connection.host(), "10.0.0.5");
    EXPECT_EQ(connection.port(), 9101);

    // None of these moves the connection away from the working address.
    const std::vector<std::function<void(KDSSettings::Fields&)>> keepers = {
        [](auto& f) { f.printerEnabled = false; f.printerIp = "10.0.0.9"; },
        [](auto& f) { f.printerIsNetwork = false; f.printerIp = "10.0.0.9"; },
        [](auto& f) { f.printerIp.reset(); },
        [](auto& f) { f.printerIp = ""; },
        [](auto& f) { f.printerIp = "   "; },
    };
    for (const auto& change : keepers) {
        const auto record = settings(change);
        printer.configure(record);
        EXPECT_EQ(printer.settings(), record); // the record is kept all the same
        EXPECT_EQ(connection.host(), "10.0.0.5");
        EXPECT_EQ(connection.port(), 9101);
    }

    // A usable address still moves the connection after the rejected ones, and the spaces around
    // it are trimmed off.
    printer.configure(settings([](auto& f) { f.printerIp = " 10.0.0.7 "; f.printerPort = 9200; }));
    EXPECT_EQ(connection.host(), "10.0.0.7");
    EXPECT_EQ(connection.port(), 9200);
}

TEST_F(PrinterServiceTest, NothingPrintsWithoutSettingsOrWhileDisabled) {
    const std::vector<OrderItem> items = order().items();
    // Round 0 runs without settings. The configure() call that ends it gives round 1 a disabled
    // printer with both automatic switches on, which shows that printerEnabled outranks them.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(runTask(printer.printOrder(order())));
        EXPECT_FALSE(runTask(printer.printOrderIfEnabled(order())));
        EXPECT_FALSE(runTask(printer.printOrderItems(order(), items)));
        EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
        printer.configure(settings([](auto& f) {
            f.printerEnabled = false;
            f.autoPrintOnNewOrder = true;
            f.autoPrintOnBump = true;
        }));
    }
    // Declining to print is normal, so none of the eight calls logs a line.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PrinterServiceTest, AutomaticSwitchesAndItemListDecideWhetherATicketIsPrinted) {
    test::TicketListener printerOnDesk;
    const auto local = [&printerOnDesk](const std::function<void(KDSSettings::Fields&)>& change) {
        return settings([&](KDSSettings::Fields& f) {
            f.printerIp = "127.0.0.1";
            f.printerPort = printerOnDesk.port();
            change(f);
        });
    };
    const std::vector<OrderItem> items = order().items();
    printer.configure(local([](auto&) {}));
    // Both automatic switches are off by default.
    EXPECT_FALSE(runTask(printer.printOrderIfEnabled(order())));
    EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
    // An explicitly empty item list prints nothing; it does not fall back to the order's own
    // items.
    EXPECT_FALSE(runTask(printer.printOrderItems(order(), {})));
    EXPECT_EQ(printerOnDesk.connections, 0);

    // Past the decisions, each print is one ticket on its own connection.
    EXPECT_TRUE(runTask(printer.printOrder(order())));
    EXPECT_TRUE(runTask(printer.printOrderItems(order(), items)));
    // With both switches on, the two IfEnabled calls print as well, which makes four tickets in
    // all; the empty list is still refused.
    printer.configure(local([](auto& f) { f.autoPrintOnNewOrder = true; f.autoPrintOnBump = true; }));
    EXPECT_TRUE(runTask(printer.printOrderIfEnabled(order())));
    EXPECT_TRUE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
    EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), {})));
    // A print can report success before the listener has collected the bytes, so the test waits
    // for the tickets instead of counting at once.
    ASSERT_TRUE(runTask(test::waitUntil([&] { return printerOnDesk.tickets.size() == 4; })));
    EXPECT_EQ(printerOnDesk.connections, 4);
    for (const auto& ticket : printerOnDesk.tickets) {
        EXPECT_TRUE(ticket.startsWith("\x1b@"));
        // The tail reads ESC d 5, FS . and GS V 48: feed five lines, leave Chinese character mode,
        // cut. The feed must come before the cut.
        EXPECT_TRUE(ticket.endsWith(QByteArray("\x1b\x64\x05\x1c\x2e\x1d\x56\x30", 8)));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>(4, "PrinterConnection: Print job sent successfully"));
}

TEST_F(PrinterServiceTest, ItemsOverrideReplacesTheOrdersItemsInTheirOrder) {
    test::TicketListener printerOnDesk;
    printer.configure(settings([&](auto& f) {
        f.printerIp = "127.0.0.1";
        f.printerPort = printerOnDesk.port();
    }));
    // The ids run backwards, i9 before i8, so a ticket sorted by id would fail the order check
    // below.
    const std::vector<OrderItem> chosen = {OrderItem("i9", "Soup", 1), OrderItem("i8", "Salad", 3)};
    ASSERT_TRUE(runTask(printer.printOrderItems(order(), chosen)));
    ASSERT_TRUE(runTask(test::waitUntil([&] { return printerOnDesk.tickets.size() == 1; })));
    const QByteArray& ticket = printerOnDesk.tickets[0];
    EXPECT_FALSE(ticket.contains("Burger"));
    // indexOf gives -1 for missing text, so this check and the next one together prove that both
    // lines exist: Soup at 0 or later, Salad after it.
    EXPECT_GT(ticket.indexOf("3 x Salad"), ticket.indexOf("1 x Soup"));
    EXPECT_GE(ticket.indexOf("1 x Soup"), 0);
}

TEST_F(PrinterServiceTest, UsbPrinterIsNotATransport) {
    printer.configure(settings([](auto& f) { f.printerIsNetwork = false; }));
    EXPECT_FALSE(runTask(printer.printOrder(order())));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PrinterService: USB printing not implemented"}));
}

TEST_F(PrinterServiceTest, ConnectionFailuresAreLoggedAndReportedAsFalse) {
    EXPECT_FALSE(runTask(connection.sendAndClose("x")));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PrinterConnection: No host configured"}));

    // A port on which nothing listens.
    quint16 closedPort = 0;
    {
        // The listener lives just long enough to be given a free port. Once the block ends the
        // port is closed, and connecting to it fails.
        test::TicketListener gone;
        closedPort = gone.port();
    }
    log.clear();
    connection.configure("127.0.0.1", closedPort);
    EXPECT_FALSE(runTask(connection.sendAndClose("x")));
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests the prefix alone, because the text after it depends on the
    // error.
    EXPECT_EQ(log.lines()[0].rfind("PrinterConnection: Print failed: ", 0), 0u) << log.lines()[0];

    log.clear();
    // 70000 is above 65535, the highest TCP port. It shows up as a failed print with one log line,
    // just like a refused connection.
    connection.configure("127.0.0.1", 70000);
    EXPECT_FALSE(runTask(connection.sendAndClose("x")));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("PrinterConnection: Print failed: ", 0), 0u) << log.lines()[0];
}
